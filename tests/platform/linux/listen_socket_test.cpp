// The listening socket on Linux: a process the program starts (WebKit's own processes, a
// browser, started with posix_spawn as xdg-open is) must not get it, or it keeps the port bound
// after the server closed its listener, and the server could not listen there again.
#include "platform/listen_socket.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

extern char** environ;

namespace zs::platform {
namespace {

// A TCP socket of 127.0.0.1 prepared as the server prepares its listener, bound to `port`
// (0: any) and listening; -1 with errno when bind fails.
int listener(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  if (prepare_listen_socket(static_cast<std::uintptr_t>(fd))) {
    close(fd);
    return -1;
  }
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  where.sin_port = htons(port);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 || listen(fd, 16) != 0) {
    const int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

std::uint16_t port_of(int fd) {
  sockaddr_in where{};
  socklen_t size = sizeof where;
  getsockname(fd, reinterpret_cast<sockaddr*>(&where), &size);
  return ntohs(where.sin_port);
}

TEST(listen_socket_linux, a_started_program_does_not_keep_the_port) {
  const int first = listener(0);
  ASSERT_GE(first, 0) << errno;
  EXPECT_NE(fcntl(first, F_GETFD) & FD_CLOEXEC, 0);
  const std::uint16_t port = port_of(first);

  // A program started while the server listens, still running when the server closes it.
  pid_t child = -1;
  char sleep_path[] = "/bin/sleep";
  char seconds[] = "30";
  char* argv[] = {sleep_path, seconds, nullptr};
  ASSERT_EQ(posix_spawn(&child, sleep_path, nullptr, nullptr, argv, environ), 0);
  struct EndChild {
    pid_t pid;
    ~EndChild() {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } end_child{child};

  close(first);
  const int again = listener(port);
  EXPECT_GE(again, 0) << "listening again on " << port << ": errno " << errno;
  if (again >= 0) close(again);
}

}  // namespace
}  // namespace zs::platform
