#include "platform/socket_error.hpp"
#include "platform/winsock_errors.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>

namespace zs::platform {
namespace {

// The Windows build words the WinSock codes as the C library here words the POSIX errors
// they stand for, so a port in use reads "Address already in use" on both.
TEST(socket_error, winsock_codes_read_as_their_posix_errors_do_here) {
  std::set<int> codes;
  for (const auto& e : kWinsockErrors) {
    EXPECT_TRUE(codes.insert(e.code).second) << e.code;
    EXPECT_GE(e.code, 10000) << e.code;
    EXPECT_EQ(std::string(e.text), std::make_error_code(e.condition).message()) << e.code;
    EXPECT_EQ(find_winsock_error(e.code), &e);
  }
  ASSERT_NE(find_winsock_error(10048), nullptr);
  EXPECT_EQ(find_winsock_error(10048)->condition, std::errc::address_in_use);
  EXPECT_EQ(find_winsock_error(10048)->text, "Address already in use");
  EXPECT_EQ(find_winsock_error(10013)->condition, std::errc::permission_denied);
  EXPECT_EQ(find_winsock_error(12345), nullptr);
  EXPECT_EQ(find_winsock_error(0), nullptr);
}

TEST(socket_error, errno_of_this_build_keeps_its_text_and_condition) {
  const std::error_code ec = socket_error(EADDRINUSE);
  EXPECT_EQ(ec.message(), "Address already in use");
  EXPECT_EQ(ec, std::errc::address_in_use);
}

}  // namespace
}  // namespace zs::platform
