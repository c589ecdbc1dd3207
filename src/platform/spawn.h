#pragma once
// Starting a program without a shell (POSIX).
#include <string>
#include <vector>

// Starts argv[0] (looked up in PATH when it has no slash) with the given
// arguments, standard streams on /dev/null, no inherited descriptors beyond
// them. Returns at once; a background thread reaps the child. False when the
// program could not be started.
bool spawnDetached(const std::vector<std::string>& argv);

// Runs argv and returns what it wrote on standard output (at most maxBytes),
// or an empty text when it could not be run. Waits for it to end. With ok,
// *ok tells whether it ran and exited with status 0.
std::string runCapture(const std::vector<std::string>& argv, size_t maxBytes, bool* ok = nullptr);
