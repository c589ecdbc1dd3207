#pragma once
// The producers that a scan of the program runs: the three discovery
// listeners, the address sweep and the ARP merge.
#include "scan/contracts.h"

ScanHooks productionHooks();
