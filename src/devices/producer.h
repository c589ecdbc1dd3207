#pragma once
// What a producer of device facts is, as the scan controller runs it.
//
// A listener runs for its own listening window, writing what it learns into
// the store, and returns when the window has ended or soon after the context
// is cancelled. The sweep knocks every address of the local networks, reports
// progress (done, total), ends with its own ARP merge, and returns why it
// ended before its end (empty when it did not, or was stopped). An ARP merge
// takes the system's ARP table into the store.
#include <functional>
#include <string>

class CancelContext;
class Store;

using Listener = std::function<void(CancelContext&, Store&)>;
using Progress = std::function<void(int done, int total)>;
using Sweep = std::function<std::string(CancelContext&, Store&, const Progress&)>;
using ArpMerge = std::function<void(Store&)>;
