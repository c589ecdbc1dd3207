// The waker on POSIX systems: an eventfd on Linux, elsewhere a pipe.
#include "net/waker.h"

#include <cstdint>
#include <fcntl.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/eventfd.h>
#endif

namespace net {

Waker::Waker() {
#ifdef __linux__
  const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd >= 0) read_ = write_ = fd;
#else
  int p[2];
  if (pipe(p) != 0) return;
  for (int fd : p) {
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  read_ = p[0];
  write_ = p[1];
#endif
}

Waker::~Waker() {
  if (read_ >= 0) close(read_);
  if (write_ >= 0 && write_ != read_) close(write_);
}

void Waker::wake() {
  if (write_ < 0) return;
  const uint64_t one = 1;  // an eventfd takes 8 bytes; a pipe is readable after any
  const ssize_t r = write(write_, &one, sizeof one);
  (void)r;  // full: readable already
}

void Waker::drain() {
  char buf[64];
  while (read_ >= 0 && read(read_, buf, sizeof buf) > 0) {
  }
}

}  // namespace net
