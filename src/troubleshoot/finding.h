#pragma once
// One finding in plain words, as the page shows it: level "ok", "warn" or
// "bad", one sentence, and what to do about it (may be empty).
#include <string>

#include "net/json.h"

struct Finding {
  std::string Level;
  std::string Text;
  std::string Fix;
};

// {"level", "text", "fix"}; "fix" is left out when empty.
inline Json toJSON(const Finding& f) {
  Json j = Json::object();
  j["level"] = f.Level;
  j["text"] = f.Text;
  if (!f.Fix.empty()) j["fix"] = f.Fix;
  return j;
}
