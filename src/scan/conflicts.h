#pragma once
// At a scan's end, the wire log's address conflicts go into the device
// records: each record at an address in conflict holds the hardware
// addresses seen there (Device::MACs), and a record whose conflict is over
// holds none. Records that already say so are left alone, so the store's
// version moves only with a change.
//
// Thread rule: call from the scan's thread once it has ended; the store and
// the log guard themselves.
class Store;

void applyConflicts(Store& store);
