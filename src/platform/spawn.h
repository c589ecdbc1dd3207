#pragma once
// Starting a program without a shell (POSIX).
//
// Thread rule: plain functions; any thread. No thread is started: a program
// started to run on its own is handed to the system's reaper by a double
// fork, so nothing here waits for it.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// Starts argv[0] (looked up in PATH when it has no slash) with the given
// arguments, standard streams on /dev/null, no inherited descriptors beyond
// them, as a grandchild that this process never waits for. Returns once the
// short-lived child between them has ended. False when the program could
// not be started.
bool spawnDetached(const std::vector<std::string>& argv);

// Runs argv, waits for it to end, and returns what it wrote on standard
// output (at most maxBytes); nothing when it could not be run or did not
// exit with status 0.
std::optional<std::string> runCapture(const std::vector<std::string>& argv, size_t maxBytes);
