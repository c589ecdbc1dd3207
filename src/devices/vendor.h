#pragma once
// The organisation a hardware address was registered to. Stateless; any thread.
#include <string_view>

// The registered name for the longest registered block (MA-S, then MA-M, then
// MA-L) that holds `mac` ("aa:bb:cc:dd:ee:ff", either case), exactly as the
// registry spells it. Empty when the address is locally administered (the
// second-lowest bit of the first octet: private Wi-Fi addresses, virtual
// machines), when it is not in that form, and when no block holds it.
std::string_view vendorOf(std::string_view mac);
