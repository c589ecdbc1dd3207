#include "net/waker.h"

namespace net {

StopWaker::StopWaker(std::stop_token stop)
    : wakeOnStop_(std::move(stop), std::function<void()>([this] { waker_.wake(); })) {}

}  // namespace net
