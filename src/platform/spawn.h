#pragma once
// Starting a program without a shell.
//
// Thread rule: plain functions; any thread. No thread is started: on POSIX a
// program started to run on its own is handed to the system's reaper by a
// double fork; on Windows its handles are closed at once. Nothing here waits
// for it.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// Starts argv[0] (looked up in PATH when it has no slash) with the given
// arguments, standard streams on /dev/null, no inherited descriptors beyond
// them, as a grandchild that this process never waits for. Returns once the
// short-lived child between them has ended. False when the program could
// not be started.
// On Windows: argv[0] looked up as the system looks up programs (".exe"
// added), started by CreateProcess with the arguments quoted as the C
// runtime reads them back, no console window and no inherited handles.
bool spawnDetached(const std::vector<std::string>& argv);

#ifdef _WIN32
// One argument as it goes into a command line, so that the C runtime's
// reading of the line (CommandLineToArgvW) gives it back unchanged.
std::wstring commandLineArgument(const std::wstring& arg);
#else
// Runs argv, waits for it to end, and returns what it wrote on standard
// output (at most maxBytes); nothing when it could not be run or did not
// exit with status 0. Not on Windows: nothing there reads another program's
// output (the neighbour table comes from the system's own call).
std::optional<std::string> runCapture(const std::vector<std::string>& argv, size_t maxBytes);
#endif
