#include "platform/socket_error.hpp"

#include <gtest/gtest.h>

namespace zs::platform {
namespace {

// WinSock codes read as the POSIX errors they stand for; others keep the system's own text.
TEST(socket_error, winsock_code_of_this_build_keeps_its_text_and_condition) {
  const std::error_code in_use = socket_error(10048);  // WSAEADDRINUSE
  EXPECT_EQ(in_use.message(), "Address already in use");
  EXPECT_EQ(in_use, std::errc::address_in_use);
  const std::error_code refused = socket_error(10061);  // WSAECONNREFUSED
  EXPECT_EQ(refused.message(), "Connection refused");
  EXPECT_EQ(refused, std::errc::connection_refused);
  EXPECT_FALSE(socket_error(12345).message().empty());
}

}  // namespace
}  // namespace zs::platform
