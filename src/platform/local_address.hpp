// The machine's local IPv4 address, two ways. The route probe connects a UDP socket to an
// outside address (nothing is sent) and reads the local address the system picked for it: the
// address of the adapter that carries the default route. The host-name lookup resolves the
// machine's own host name. Both give the dotted form, or no value when they fail.
#pragma once

#include <optional>
#include <string>

namespace zs::platform {

// UDP socket "connected" to 8.8.8.8 port 80; its local address.
std::optional<std::string> route_local_ipv4();

// The first IPv4 address that the machine's host name resolves to.
std::optional<std::string> host_name_ipv4();

}  // namespace zs::platform
