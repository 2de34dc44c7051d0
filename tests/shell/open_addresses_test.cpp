#include "shell/open_addresses.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zs {
namespace {

TEST(open_addresses, names_what_a_person_can_open) {
  struct Case {
    const char* host;
    std::uint16_t port;
    const char* lan_ip;
    bool dashboard;
    const char* line;
  };
  const Case cases[] = {
      {"0.0.0.0", 8000, "192.168.1.20", true,
       "Dashboard: open http://localhost:8000/ on this PC, or http://192.168.1.20:8000/ from a "
       "phone on the same network"},
      {"0.0.0.0", 8123, "", true, "Dashboard: open http://localhost:8123/ on this PC"},
      // The route probe fell back to the loopback address: no network address to give.
      {"0.0.0.0", 8000, "127.0.1.1", true, "Dashboard: open http://localhost:8000/ on this PC"},
      {"10.0.0.5", 9000, "192.168.1.20", true, "Dashboard: open http://10.0.0.5:9000/"},
      {"127.0.0.1", 8000, "192.168.1.20", true,
       "Dashboard: open http://127.0.0.1:8000/ (this PC only: FPS_HOST is a loopback address)"},
      {"::1", 8000, "", true,
       "Dashboard: open http://[::1]:8000/ (this PC only: FPS_HOST is a loopback address)"},
      {"0.0.0.0", 8000, "192.168.1.20", false,
       "Server address: http://localhost:8000/ on this PC, or http://192.168.1.20:8000/ from a "
       "phone on the same network"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(open_addresses_line(c.host, c.port, c.lan_ip, c.dashboard), c.line) << c.host << " " << c.lan_ip;
  }
}

}  // namespace
}  // namespace zs
