// Process limits (Windows): sockets are not C runtime descriptors and have no
// small per-process limit; files are, and the C runtime bounds them.
#include <algorithm>
#include <cstdio>

#include "platform/platform.h"

size_t raiseDescriptorLimit(size_t want) {
  // msvcrt allows at most 2,048 open files, the universal C runtime 8,192.
  const size_t target = std::min<size_t>(want, 8192);
  if (static_cast<size_t>(_getmaxstdio()) < target && _setmaxstdio(static_cast<int>(target)) == -1)
    _setmaxstdio(static_cast<int>(std::min<size_t>(target, 2048)));
  const int now = _getmaxstdio();
  return now > 0 ? static_cast<size_t>(now) : 0;
}

std::optional<size_t> descriptorsLeft() { return std::nullopt; }
