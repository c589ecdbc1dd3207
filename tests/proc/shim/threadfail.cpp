// Preloaded into the program by process tests to refuse it threads: every
// pthread_create from the THREADFAIL_FROM-th on (counting from 0) fails with
// EAGAIN, as it does when a process or user limit is reached. Without the
// variable nothing changes.
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <pthread.h>

namespace {

using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

std::atomic<long> made{0};
long failFrom = -1;

__attribute__((constructor)) void setUp() {
  if (const char* from = getenv("THREADFAIL_FROM")) failFrom = atol(from);
}

}  // namespace

extern "C" int pthread_create(pthread_t* t, const pthread_attr_t* attr, void* (*fn)(void*), void* arg) {
  static Create real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  if (failFrom >= 0 && made.fetch_add(1) >= failFrom) return EAGAIN;
  return real(t, attr, fn, arg);
}
