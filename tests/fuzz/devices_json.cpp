// Devices built from any bytes: the direct device writer gives exactly the
// bytes of the tree encoding (vendors of registered addresses included),
// and the output reads back as a JSON array.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "devices/store.h"

namespace {

// A well-formed hardware address from six bytes, so that registered ones
// (and their vendors) come up as often as locally administered ones.
std::string macText(FuzzedDataProvider& in) {
  static const char digits[] = "0123456789abcdef";
  std::string mac;
  for (int i = 0; i < 6; ++i) {
    uint8_t b = in.ConsumeIntegral<uint8_t>();
    if (i > 0) mac += ':';
    mac += digits[b >> 4];
    mac += digits[b & 15];
  }
  return mac;
}

Device device(FuzzedDataProvider& in) {
  auto text = [&] { return in.ConsumeRandomLengthString(64); };
  auto count = [&] { return in.ConsumeIntegralInRange<size_t>(0, 3); };
  // Often 0 (a port left out), 1 or 2; otherwise any int.
  auto port = [&] { return in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(0, 2) : in.ConsumeIntegral<int>(); };
  Device d;
  d.IP = text();
  d.Name = text();
  d.Host = text();
  for (size_t i = count(); i > 0; --i) d.Kinds.push_back(text());
  d.Maker = text();
  d.Model = text();
  for (size_t i = count(); i > 0; --i) {
    Service s{text(), text(), port(), nullptr};
    if (in.ConsumeBool()) {
      TxtMap m;
      for (size_t k = count(); k > 0; --k) m[text()] = text();
      s.TXT = std::make_shared<const TxtMap>(std::move(m));
    }
    d.Services.push_back(std::move(s));
  }
  for (size_t i = count(); i > 0; --i) d.Links.push_back({text(), text()});
  for (size_t i = count(); i > 0; --i) d.Ports.push_back(port());
  d.MAC = in.ConsumeBool() ? macText(in) : text();
  for (size_t i = count(); i > 0; --i) d.Via.push_back(text());
  d.Seen = WallTime(std::chrono::nanoseconds(in.ConsumeIntegralInRange<int64_t>(-(int64_t(1) << 55), int64_t(1) << 55)));
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  std::vector<Device> devices;
  while (in.remaining_bytes() > 0 && devices.size() < 8) devices.push_back(device(in));
  std::string direct;
  appendDevicesJSON(direct, devices);
  if (direct != encodeJSON(devicesJSON(devices))) abort();
  auto back = nlohmann::json::parse(direct, nullptr, false);
  if (back.is_discarded() || !back.is_array() || back.size() != devices.size()) abort();
  return 0;
}
