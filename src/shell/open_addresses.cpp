/*
 * Composes the console line from the bind host: a wildcard or empty host is shown as localhost
 * plus any usable network address, another host as itself.
 */
#include "shell/open_addresses.hpp"

namespace zs {
namespace {

bool is_loopback(std::string_view ip) { return ip.starts_with("127.") || ip == "::1"; }

std::string url(std::string_view host, std::uint16_t port) {
  std::string text = "http://";
  // A colon means IPv6, which needs brackets to keep the port apart: ::1 with 8000 becomes
  // [::1]:8000.
  if (host.find(':') != std::string_view::npos) {
    text.append("[").append(host).append("]");
  } else {
    text.append(host);
  }
  text.append(":").append(std::to_string(port)).append("/");
  return text;
}

}  // namespace

std::string open_addresses_line(std::string_view host, std::uint16_t port, std::string_view lan_ip,
                                bool with_dashboard) {
  std::string line = with_dashboard ? "Dashboard: open " : "Server address: ";
  // A wildcard is for binding and not an address to open in a browser, so localhost stands in for
  // it below.
  const bool every_interface = host == "0.0.0.0" || host == "::" || host.empty();
  if (!every_interface) {
    line.append(url(host, port));
    if (is_loopback(host)) line.append(" (this PC only: FPS_HOST is a loopback address)");
    return line;
  }
  line.append(url("localhost", port)).append(" on this PC");
  if (!lan_ip.empty() && !is_loopback(lan_ip)) {
    line.append(", or ").append(url(lan_ip, port)).append(" from a phone on the same network");
  }
  return line;
}

}  // namespace zs
