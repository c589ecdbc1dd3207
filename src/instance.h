#pragma once
// The instance file: {"URL":"http://127.0.0.1:port/#token"} in the data folder,
// mode 600, through which a second start finds the running one.
#include <string>

// The page address stored in the file, or "" when the file is missing,
// unreadable, larger than 64 KiB, not a JSON object, or has no text member
// named "url" in any letter case.
std::string readInstanceURL(const std::string& path);

// Creates the folder (mode 755) if needed and writes the file; false on failure.
bool writeInstanceFile(const std::string& dir, const std::string& path, const std::string& url);

// The hand-off only ever talks to the loopback address of an instance on this
// computer: "http://127.0.0.1:PORT/..." or "http://localhost:PORT/...".
bool isLocalPageURL(const std::string& url);

// Asks the instance at url whether it is alive: GET <url up to '#'>hello with
// a 1 s bound; true on status 200.
bool instanceAnswers(const std::string& url);
