#include "platform/socket_error.hpp"
#include "platform/winsock_errors.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace zs::platform {
namespace {

// The Windows build words the WinSock codes as the C library of Linux words the POSIX errors
// they stand for, so a port in use reads "Address already in use" on both (the texts are
// checked against that C library in linux/socket_error_test.cpp).
TEST(socket_error, winsock_codes_map_to_their_posix_errors) {
  std::set<int> codes;
  for (const auto& e : kWinsockErrors) {
    EXPECT_TRUE(codes.insert(e.code).second) << e.code;
    EXPECT_GE(e.code, 10000) << e.code;
    EXPECT_FALSE(e.text.empty()) << e.code;
    EXPECT_EQ(find_winsock_error(e.code), &e);
  }
  ASSERT_NE(find_winsock_error(10048), nullptr);
  EXPECT_EQ(find_winsock_error(10048)->condition, std::errc::address_in_use);
  EXPECT_EQ(find_winsock_error(10048)->text, "Address already in use");
  EXPECT_EQ(find_winsock_error(10013)->condition, std::errc::permission_denied);
  EXPECT_EQ(find_winsock_error(12345), nullptr);
  EXPECT_EQ(find_winsock_error(0), nullptr);
}

}  // namespace
}  // namespace zs::platform
