#include "http/state.h"

#include "app.h"
#include "base/version.h"
#include "troubleshoot/computer.h"

namespace {

std::string buildDocument(const std::string& computer, const std::vector<Device>& devices,
                          const scanSnapshot& scan, size_t sizeHint) {
  std::string out;
  out.reserve(sizeHint);
  out += "{\"computer\":";
  out += computer;
  out += ",\"devices\":";
  appendDevicesJSON(out, devices);
  out += ",\"scan\":";
  out += encodeJSON(scanJSON(scan));
  out += ",\"version\":";
  appendJSONString(out, version);
  out += "}\n";
  return out;
}

}  // namespace

std::shared_ptr<const std::string> stateDocument(App& app) {
  return stateDocument(app, encodeJSON(computerJSON(computerInfo())));
}

std::shared_ptr<const std::string> stateDocument(App& app, const std::string& computerBlock) {
  StateCache& cache = app.stateCache;
  std::lock_guard<std::mutex> lock(cache.mu);
  if (cache.doc && scanVersion(app.scan) == cache.scanVersion && app.store.version() == cache.storeVersion &&
      computerBlock == cache.computer)
    return cache.doc;

  // Each block is kept with the version it was copied at, so a change made
  // after its copy moves that version on and shows at the next call.
  const scanSnapshot scan = snapshotScan(app.scan);
  uint64_t listed = 0;
  const std::vector<Device> devices = app.store.List(listed);
  const size_t hint = cache.doc ? cache.doc->size() + cache.doc->size() / 8 : 4096;
  cache.doc = std::make_shared<const std::string>(buildDocument(computerBlock, devices, scan, hint));
  cache.scanVersion = scan.version;
  cache.storeVersion = listed;
  cache.computer = computerBlock;
  return cache.doc;
}
