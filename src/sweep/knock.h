#pragma once
// One TCP connection attempt ("knock") and the table of well-known ports.
//
// knock connects over IPv4 with a time-out; cancelling the context ends the
// attempt at once. Nothing is sent or read: an accepted connection is closed
// right away. answered is true for an accepted or actively refused attempt;
// a time-out, an unreachable host and a cancelled context are not answers.
// elapsed runs from the start of the attempt until the connect returned.
// Both functions keep no state and may run on any thread.
#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <variant>

#include "base/ipv4.h"
#include "net/socket.h"

class CancelContext;

struct KnockResult {
  bool accepted = false;
  bool answered = false;
  std::chrono::steady_clock::duration elapsed{};
};

KnockResult knock(CancelContext& ctx, const IPv4& ip, int port,
                  std::chrono::milliseconds timeout);

// The two halves of a knock, for callers that wait on many attempts at once.
// `unmade`: no socket could be had (the process or the system is out of
// descriptors), so nothing was sent and nothing is known.
enum class KnockOutcome { accepted, refused, silent, unmade };
// An attempt in progress: the socket to wait on for writability.
struct KnockPending {
  net::SocketHandle fd;
};
// A started knock: in progress, or its outcome known at once.
using KnockStart = std::variant<KnockPending, KnockOutcome>;
// Starts a non-blocking IPv4 connection attempt.
KnockStart startKnock(const IPv4& ip, int port);
// The outcome of an attempt whose socket became writable (ready), or of one
// given up (not ready: silent). Closes the socket.
KnockOutcome finishKnock(net::SocketHandle fd, bool ready);

struct PortInfo {
  std::string kind;   // device kind the port suggests; empty when it says nothing
  std::string label;  // what the port is for; empty for ports outside the table
};

PortInfo portKind(int port);
