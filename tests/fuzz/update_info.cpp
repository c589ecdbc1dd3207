// The maker's update document comes from the network.
#include <cstddef>
#include <cstdint>
#include <string>

#include "http/update.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string body(reinterpret_cast<const char*>(data), size);
  auto info = parseUpdateInfo(body);
  if (info) (void)newer(info->version, "1.0.0");
  (void)newer(body, body);
  return 0;
}
