// The machine's network adapters with their kind, state and IPv4 addresses, for the choice of
// the address a phone can reach (common/lan_address.hpp). Windows: GetAdaptersAddresses;
// Linux: getifaddrs with /sys/class/net for the kind.
#pragma once

#include "common/lan_address.hpp"

#include <vector>

namespace zs::platform {

// Every adapter that has at least one IPv4 address, in the system's order; empty when the
// table cannot be read. Never throws.
std::vector<NetworkAdapter> list_network_adapters();

}  // namespace zs::platform
