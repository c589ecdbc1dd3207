#pragma once
// Opening the browser on the page without the token on any command line.
//
// The page address carries the run's token in its fragment, and every local
// user can read the arguments of every process. So the opener is never given
// the address: it gets the file: address of a small page of this user's own
// (launchPageName, mode 600, in the data folder, or else in the per-user
// runtime folder), and that page sends the browser on to the address with
// location.replace, which leaves no entry of its own in the history. The
// page then reads the token from the fragment as before.
//
// The file stays while the run lasts (a browser may read it late, and a
// second start writes it anew for the hand-off), is made new each time, and
// is removed at the end of the run that it sends to.
//
// Plain functions without shared state: safe from any thread.
#include <string>

#include "net/url.h"  // fileURL

inline constexpr const char* launchPageName = "open.html";

// The page's text for a page address; "" when the address holds a character
// other than letters, digits and ":/.#_-" (then nothing is written).
std::string launchPageText(const std::string& url);

// Writes the page for `url` into the first folder of this user's own that
// takes it (the data folder, then the runtime folder) and opens the browser
// on it. False, with nothing opened, when neither does.
bool openPage(const std::string& dataFolder, const std::string& url);

// Removes the page from those folders while it still sends to `url`, so the
// page of an instance started later stays.
void removeOwnPage(const std::string& dataFolder, const std::string& url);
