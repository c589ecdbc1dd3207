#include "http/state.h"

#include "app/app.h"
#include "base/version.h"
#include "troubleshoot/computer.h"

namespace {

std::string buildDocument(const std::string& computer, const std::vector<Device>& devices,
                          const scanSnapshot& scan, const std::string& watch, size_t sizeHint) {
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
  out += ",\"watch\":";
  out += watch;
  out += "}\n";
  return out;
}

}  // namespace

std::shared_ptr<const std::string> stateDocument(StateCache& cache, App& app) {
  return stateDocument(cache, app, encodeJSON(computerJSON(computerInfo(app.store))));
}

std::shared_ptr<const std::string> stateDocument(StateCache& cache, App& app, const std::string& computerBlock) {
  std::lock_guard<std::mutex> lock(cache.mu_);
  const Watch::Snapshot watch = app.watch.snapshot();
  if (cache.doc_ && scanVersion(app.scan) == cache.scanVersion_ && app.store.version() == cache.storeVersion_ &&
      watch.version == cache.watchVersion_ && computerBlock == cache.computer_)
    return cache.doc_;

  // Each block is kept with the version it was copied at, so a change made
  // after its copy moves that version on and shows at the next call.
  const scanSnapshot scan = snapshotScan(app.scan);
  const std::string watchBlock = encodeJSON(watchJSON(watch, firstFinish(app.scan)));
  uint64_t listed = 0;
  const std::vector<Device> devices = app.store.List(listed);
  const size_t hint = cache.doc_ ? cache.doc_->size() + cache.doc_->size() / 8 : 4096;
  cache.doc_ = std::make_shared<const std::string>(buildDocument(computerBlock, devices, scan, watchBlock, hint));
  cache.scanVersion_ = scan.version;
  cache.storeVersion_ = listed;
  cache.watchVersion_ = watch.version;
  cache.computer_ = computerBlock;
  return cache.doc_;
}
