// The console line that tells a person where to open the dashboard once the server listens.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zs {

// "Open http://localhost:8000/ on this PC, or http://192.168.1.20:8000/ from a phone on the
// same network" for a server on every interface ("0.0.0.0") with `lan_ip` its address on the
// network (left out when empty or a loopback address); for a server on one address, that
// address alone. `with_dashboard` false (no front-end beside the program): the same addresses
// named as the server's, since "/" then has no page.
std::string open_addresses_line(std::string_view host, std::uint16_t port, std::string_view lan_ip,
                                bool with_dashboard);

}  // namespace zs
