#pragma once
// What differs between operating systems, behind one small interface.
#include <cstddef>
#include <optional>
#include <string>

// The per-user data folder: "Tarnwick Scanner" in the configuration folder,
// to be created with mode 0755. When there is no configuration folder (no
// HOME), "Tarnwick Scanner-<uid>" in $TMPDIR, or /tmp when that is empty: a
// folder of this user's own in a place every user may write to, to be
// created with mode 0700. Not created here.
// On Windows: "Tarnwick Scanner" in the roaming application data folder
// (%APPDATA%, which the system makes when it is missing); without one, the
// temporary folder below.
struct DataFolder {
  std::string path;
  unsigned mode = 0755;  // to create it with
};
DataFolder dataFolder();

// The folder without a configuration folder, the same on every POSIX system.
// On Windows: "Tarnwick Scanner" in the user's own temporary folder
// (GetTempPath), mode 0700.
DataFolder tempDataFolder();

// The data folder's path.
inline std::string dataDir() { return dataFolder().path; }

// The per-user runtime folder ($XDG_RUNTIME_DIR when it is an absolute
// path), where the system has one; not checked here. Nothing on Windows and
// macOS.
std::optional<std::string> runtimeFolder();

// Start the desktop's opener on one address or folder, as a separate program
// argument (never through a shell). Neither waits nor reports failure; the
// started process is reaped in the background. On Windows the shell's "open"
// verb (ShellExecute) opens it: the default browser, or Explorer.
void openURL(const std::string& address);
void openFolder(const std::string& path);

// Raises this process's limit of open descriptors towards `want` (never past
// the hard limit); returns the limit now in force, 0 when it cannot be read.
// On Windows sockets are no descriptors and have no small limit; files are
// the C runtime's descriptors, whose limit (_setmaxstdio: at most 2,048 with
// msvcrt, 8,192 with the universal runtime) is raised and returned, so the
// server's connections stay within it as on POSIX.
size_t raiseDescriptorLimit(size_t want);

// How many more descriptors this process may open now: its limit less those
// open; nothing when either cannot be read. Always nothing on Windows: the
// sweep's knocks are sockets, which no small per-process limit bounds, so
// only the sweep's slots bound it there.
std::optional<size_t> descriptorsLeft();

// The system's ARP table as text that parseARP reads (the kernel's table on
// Linux, `arp -a -n` output on macOS: numeric, so no name look-up can stall
// it; on Windows GetIpNetTable2's complete entries written as Linux's table,
// see neighbourTableText); nothing when it cannot be read.
std::optional<std::string> arpSource();

// What the process sets up before anything else, once, from main. Nothing on
// POSIX systems. On Windows: standard output and error written byte for byte
// as on every system (no "\n" made "\r\n": the CSV listing's own "\r\n" line
// ends stay intact), console output in UTF-8 with terminal sequences, and
// errors instead of dialog boxes for failed file and drive access.
void prepareProcess();
