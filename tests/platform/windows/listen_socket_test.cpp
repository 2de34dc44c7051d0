// The listening socket's options on Windows: the port is the server's alone. SO_REUSEADDR,
// which Asio's acceptor sets unless told otherwise, would let a second socket bind the same
// port silently on Windows; SO_EXCLUSIVEADDRUSE makes every later bind fail instead.
#include "platform/listen_socket.hpp"

#include "platform/socket_error.hpp"

#include <gtest/gtest.h>

#include "support/windows_programs.hpp"

#include <winsock2.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace zs::platform {
namespace {

using namespace std::chrono_literals;

class listen_socket_windows : public ::testing::Test {
 protected:
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  }
  void TearDown() override {
    for (SOCKET s : sockets_) closesocket(s);
    WSACleanup();
  }
  SOCKET make() {
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockets_.push_back(s);
    return s;
  }
  // Binds to 127.0.0.1:port (0: any port); the WinSock error, 0 on success.
  static int bind_to(SOCKET s, std::uint16_t port) {
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0) return WSAGetLastError();
    return listen(s, 4) == 0 ? 0 : WSAGetLastError();
  }
  static std::uint16_t port_of(SOCKET s) {
    sockaddr_in where{};
    int size = sizeof where;
    getsockname(s, reinterpret_cast<sockaddr*>(&where), &size);
    return ntohs(where.sin_port);
  }
  static int option(SOCKET s, int name) {
    int value = -1;
    int size = sizeof value;
    getsockopt(s, SOL_SOCKET, name, reinterpret_cast<char*>(&value), &size);
    return value;
  }

  std::vector<SOCKET> sockets_;
};

TEST_F(listen_socket_windows, exclusive_and_never_reuse) {
  const SOCKET s = make();
  ASSERT_FALSE(prepare_listen_socket(static_cast<std::uintptr_t>(s)));
  EXPECT_NE(option(s, SO_EXCLUSIVEADDRUSE), 0);
  EXPECT_EQ(option(s, SO_REUSEADDR), 0);
}

TEST_F(listen_socket_windows, a_second_bind_of_the_port_fails_readably) {
  const SOCKET first = make();
  ASSERT_FALSE(prepare_listen_socket(static_cast<std::uintptr_t>(first)));
  ASSERT_EQ(bind_to(first, 0), 0);
  const std::uint16_t port = port_of(first);

  // Another socket of the same kind, and one that asks for address reuse, as some programs do.
  const SOCKET second = make();
  ASSERT_FALSE(prepare_listen_socket(static_cast<std::uintptr_t>(second)));
  const int error = bind_to(second, port);
  EXPECT_EQ(error, WSAEADDRINUSE);
  EXPECT_EQ(socket_error(error).message(), "Address already in use");

  const SOCKET reusing = make();
  const BOOL on = TRUE;
  setsockopt(reusing, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
  EXPECT_NE(bind_to(reusing, port), 0);
}

TEST_F(listen_socket_windows, a_port_another_program_holds_is_refused) {
  test::win::StartedProgram holder(test::win::test_program("port_holder"), {L"127.0.0.1", L"0", L"60"});
  const auto ready = holder.read_until("ready", 30s);
  ASSERT_TRUE(ready.has_value()) << holder.seen();
  const auto port = static_cast<std::uint16_t>(std::stoi(ready->substr(6)));

  const SOCKET s = make();
  ASSERT_FALSE(prepare_listen_socket(static_cast<std::uintptr_t>(s)));
  const int error = bind_to(s, port);
  EXPECT_EQ(error, WSAEADDRINUSE);
  EXPECT_EQ(socket_error(error).message(), "Address already in use");
  EXPECT_EQ(socket_error(error), std::errc::address_in_use);
}

}  // namespace
}  // namespace zs::platform
