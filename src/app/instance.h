#pragma once
// The instance file, {"URL":"http://127.0.0.1:port/#token"} in the data
// folder, through which a second start finds the running one; and the
// liveness proof by which a running instance shows that it holds the token
// of that address without the token crossing the wire.
//
// The file is only ever read, written or removed inside a folder that
// Folder::open accepts (this user's, writable by nobody else); a folder it
// refuses reads as no instance and is never written. Plain functions without
// shared state: safe from any thread.
#include <string>

inline constexpr const char* instanceFileName = "instance.json";

// The page address stored in the folder's instance file, or "" when the
// folder is refused, or the file is missing, not a regular file, larger than
// 64 KiB, not a JSON object, or has no text member named "url" in any letter
// case.
std::string readInstanceURL(const std::string& dir);

// Writes the instance file into the existing folder `dir` as a new file of
// mode 600 (whatever had its name is unlinked first); false on failure, with
// nothing left behind.
bool writeInstanceFile(const std::string& dir, const std::string& url);

// Removes the instance file only while it still holds `url`, so that the file
// of an instance started later stays.
void removeOwnInstanceFile(const std::string& dir, const std::string& url);

// The hand-off only ever talks to the loopback address of an instance on this
// computer: "http://127.0.0.1:PORT/..." or "http://localhost:PORT/...".
bool isLocalPageURL(const std::string& url);

// A liveness challenge: 32 lower-case hexadecimal digits.
bool isHelloChallenge(const std::string& text);

// The answer to a challenge: HMAC-SHA256 of the challenge text keyed with the
// token, as 64 lower-case hexadecimal digits.
std::string helloProof(const std::string& token, const std::string& challenge);

// Asks the instance at url whether it is alive and holds the token in the
// url's fragment: GET <url up to '#'>hello?c=<fresh challenge> with a 1 s
// bound. True only for status 200 with the right proof (compared in constant
// time); an address without a 32-digit token is never trusted.
bool instanceAnswers(const std::string& url);
