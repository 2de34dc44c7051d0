#include "platform/socket_error.hpp"
#include "platform/winsock_errors.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace zs::platform {
namespace {

// Each WinSock code's text is the one this C library gives the POSIX error it stands for.
TEST(socket_error, winsock_texts_are_those_of_the_posix_errors_here) {
  for (const auto& e : kWinsockErrors) {
    EXPECT_EQ(std::string(e.text), std::make_error_code(e.condition).message()) << e.code;
  }
}

TEST(socket_error, errno_of_this_build_keeps_its_text_and_condition) {
  const std::error_code ec = socket_error(EADDRINUSE);
  EXPECT_EQ(ec.message(), "Address already in use");
  EXPECT_EQ(ec, std::errc::address_in_use);
}

}  // namespace
}  // namespace zs::platform
