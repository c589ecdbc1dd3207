#pragma once
// The state document (the answer body of GET /api/state) as bytes, and the
// cache that lets an unchanged poll reuse the previous answer.
//
// The document is {"computer":…,"devices":[…],"scan":{…},"version":"1.0.0",
// "watch":{…}} followed by a line end: the bytes writeJSON writes for the map
// of those five blocks. The computer block is computed at every call; the
// others are read afresh only when the store's version, the scan state's
// version, the watch's version or the computer block's text differs from the
// last answer's.
// Otherwise the last answer is returned, the same shared bytes. Nothing here
// pings: the handler does.
//
// Thread rule: callable from any thread at once. Lock order: the cache's mu_
// is held for the whole call (so concurrent polls build one document, not
// several); inside it the scan state's mu, the store's mu and the watch's
// are each taken and released in turn, never one inside the other. No lock is taken while the
// store's or the scan state's lock is held, and nothing else takes the cache's.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class App;
class StateCache;

// The whole answer body, for this computer's interfaces as they are now.
std::shared_ptr<const std::string> stateDocument(StateCache& cache, App& app);
// The same with a given computer block (its JSON text).
std::shared_ptr<const std::string> stateDocument(StateCache& cache, App& app, const std::string& computerBlock);

// The last answer and what it was built from. The service holds one for the
// state route; only stateDocument reads or writes it.
class StateCache {
 private:
  friend std::shared_ptr<const std::string> stateDocument(StateCache&, App&, const std::string&);
  std::mutex mu_;
  std::shared_ptr<const std::string> doc_;  // guarded by mu_; null before the first answer
  uint64_t storeVersion_ = 0;               // guarded by mu_
  uint64_t scanVersion_ = 0;                // guarded by mu_
  uint64_t watchVersion_ = 0;               // guarded by mu_
  std::string computer_;                    // guarded by mu_: the computer block's text
};
