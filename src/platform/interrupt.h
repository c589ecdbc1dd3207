#pragma once
// Interrupts from the terminal (Ctrl-C, SIGINT) for a program that wants to
// finish its work instead of dying at once.
//
// catchInterrupt installs a handler that only notes the signal; the next
// SIGINT after that one has the system's default effect again, so a second
// Ctrl-C still ends a program that is slow to stop. interruptCaught tells
// whether one came; callers look at it now and then (the handler itself does
// nothing else). On Windows the console's Ctrl-C and Ctrl-Break count as
// SIGINT, and a second one reaches the system's handler, which ends the
// process.
//
// Thread rule: call catchInterrupt once, from the main thread, before other
// threads start; interruptCaught from any thread.

// Notes the next SIGINT instead of ending the process.
void catchInterrupt();
// A SIGINT came since catchInterrupt.
bool interruptCaught();

// The descriptor is a terminal (for progress lines meant for a person); on
// Windows, a console.
bool isTerminal(int fd);
