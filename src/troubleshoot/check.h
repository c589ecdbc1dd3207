#pragma once
// The check of one device: POST /api/check?ip=ADDRESS.
//
// Knocks the device's ports all at once (1.5 s each): 80, 443, 554 and 5960,
// plus the ports of the device's TCP services and its open ports when the
// device is known. Then reads the ARP table: an entry is an answer only when
// the neighbour confirmed it after the check began (a device that has just
// gone keeps a complete entry for a while), and its hardware address is shown
// when it answered so or a port answered. Answers with reachability,
// the local network that holds the address, the hardware address seen now,
// each port's state and findings in plain words. The store is only read.
//
// Thread rule: checkDevice runs on its caller's thread and joins the knock
// threads it starts before it returns; the CheckDeps knock is called from
// those threads at once. The other functions keep no state; any thread.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "devices/localnet.h"
#include "devices/store.h"
#include "sweep/arp.h"
#include "sweep/knock.h"
#include "troubleshoot/finding.h"

class CancelContext;

struct PortCheck {
  int Port = 0;
  std::string Label;
  std::string State;  // "open", "closed" or "no answer"
  long long MS = 0;   // whole milliseconds, rounded down
};

struct DeviceCheck {
  std::string IP;
  bool Reachable = false;
  std::string SameNet;  // interface whose network holds the address
  bool LinkLocal = false;
  std::string MAC;      // what the ARP table shows now
  std::vector<PortCheck> Ports;
  std::vector<Finding> Findings;
};

Json toJSON(const PortCheck& p);
Json toJSON(const DeviceCheck& c);

constexpr std::chrono::milliseconds checkKnockTimeout{1500};
constexpr std::chrono::seconds checkTimeLimit{10};

// Port -> label for one check: the four defaults, then the device's TCP
// services (name, else type), then its open ports not yet listed.
std::map<int, std::string> checkLabels(const std::optional<Device>& device);

// What a check uses to reach the system; tests put in their own.
struct CheckDeps {
  std::function<std::vector<localNet>()> nets;
  std::function<KnockResult(CancelContext&, const IPv4&, int port)> knock;
  // Sends the one datagram that makes the kernel check a neighbour entry it
  // holds (a stale one is probed; a missing one is resolved).
  std::function<void(const IPv4&)> touch;
  // The ARP table with when each neighbour last confirmed its entry.
  std::function<TimedArpTable()> arp;
};
CheckDeps systemCheckDeps();

DeviceCheck checkDevice(CancelContext& ctx, const IPv4& ip, const std::optional<Device>& device,
                        const CheckDeps& deps = systemCheckDeps());

// The findings of a check whose other fields are filled in, in their order.
std::vector<Finding> checkFindings(const DeviceCheck& c, const std::optional<Device>& device);
