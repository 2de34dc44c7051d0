// The HTTP server on 127.0.0.1 port 0, its event loop on a thread of its own, against plain
// blocking sockets that see the wire as it is.
#include "web/http_server.hpp"

#include "socketio/server.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "web/http_server_support.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace zs::web {
namespace {

using namespace std::chrono_literals;

// A blocking TCP client on 127.0.0.1.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    if (fd_ < 0) return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  std::uint16_t local_port() const {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
  }

  bool send(std::string_view data) {
    while (!data.empty()) {
      const auto n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Reads until one whole response (by its Content-Length) is in, the peer closes, or `limit`.
  std::string read_response(std::chrono::milliseconds limit = 5000ms) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!response_complete()) {
      if (!read_some(deadline)) break;
    }
    std::string out = std::move(pending_);
    pending_.clear();
    return out;
  }

  // True when the peer closed (EOF or reset) within `limit`; what it sent first is kept in
  // received().
  bool closed_within(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!eof_) {
      if (!read_some(deadline)) break;
    }
    return eof_;
  }

  const std::string& received() const { return pending_; }

 private:
  bool response_complete() const {
    const auto end = pending_.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    const auto cl = pending_.find("Content-Length: ");
    if (cl == std::string::npos || cl > end) return true;
    const std::size_t length = std::strtoul(pending_.c_str() + cl + 16, nullptr, 10);
    return pending_.size() >= end + 4 + length;
  }

  // One read; false on timeout or end of stream.
  bool read_some(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[4096];
    const auto n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    pending_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  int fd_;
  std::string pending_;
  bool eof_ = false;
};

TEST(http_server, connection_bound_leaves_descriptors_for_the_rest_of_the_process) {
  const struct {
    std::optional<std::size_t> limit;
    std::size_t bound;
  } cases[] = {
      {std::nullopt, 8192}, {64, 32}, {256, 192}, {1024, 896}, {4096, 3584}, {20000, 8192}, {1048576, 8192},
  };
  for (const auto& c : cases) EXPECT_EQ(connection_bound(c.limit), c.bound) << (c.limit ? *c.limit : 0);
  RunningServer defaults;
  EXPECT_EQ(defaults.http.max_connections(), connection_bound(static_cast<std::size_t>(sysconf(_SC_OPEN_MAX))));
}

TEST(http_server, accepted_connections_send_small_frames_at_once) {
  RunningServer server;
  RawClient client(server.port());
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.send("GET /x HTTP/1.1\r\nHost: a\r\n\r\n"));
  ASSERT_EQ(status_line(client.read_response()), "HTTP/1.1 200 OK");
  // The server's end of this connection, found among the process's descriptors.
  std::optional<int> nodelay;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_in local{}, peer{};
    socklen_t ll = sizeof local, pl = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0 || local.sin_family != AF_INET) continue;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
    if (ntohs(local.sin_port) != server.port() || ntohs(peer.sin_port) != client.local_port()) continue;
    int on = 0;
    socklen_t len = sizeof on;
    ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &len), 0);
    nodelay = on;
  }
  ASSERT_TRUE(nodelay.has_value()) << "server side of the connection not found";
  EXPECT_NE(*nodelay, 0);
}

// In a child process with few descriptors: connections beyond them are taken and closed
// instead of waiting unseen, and the server serves again once descriptors are free.
TEST(http_server, keeps_accepting_when_descriptors_run_out) {
  int ports[2];
  ASSERT_EQ(::pipe(ports), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ports[0]);
    ::alarm(30);
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = 64;
    if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) ::_exit(3);
    boost::asio::io_context io;
    socketio::Server sio(io);
    HttpLimits limits;
    limits.max_connections = 1000;  // beyond the descriptors, so they run out first
    limits.idle_timeout = 60s;
    HttpServer http(io, sio, app_answer, limits);
    http.listen("127.0.0.1", 0);
    const std::uint16_t port = http.port();
    if (::write(ports[1], &port, sizeof port) != sizeof port) ::_exit(4);
    io.run();
    ::_exit(0);
  }
  ::close(ports[1]);
  std::uint16_t port = 0;
  ASSERT_EQ(::read(ports[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  ::close(ports[0]);

  {
    std::vector<std::unique_ptr<RawClient>> hogs;
    for (int i = 0; i < 100; ++i) {
      hogs.push_back(std::make_unique<RawClient>(port));
      ASSERT_TRUE(hogs.back()->connected()) << i;
    }
    // The last ones found no descriptor on the server: they are closed, not left waiting.
    EXPECT_TRUE(hogs.back()->closed_within(5000ms));
    RawClient late(port);
    ASSERT_TRUE(late.connected());
    late.send("GET /x HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_TRUE(late.closed_within(5000ms));
    EXPECT_EQ(late.received(), "");
  }
  // Descriptors are free again: served at once.
  std::string answer;
  for (int attempt = 0; attempt < 50 && status_line(answer) != "HTTP/1.1 200 OK"; ++attempt) {
    RawClient client(port);
    client.send("GET /x HTTP/1.1\r\nHost: a\r\n\r\n");
    answer = client.read_response(2000ms);
    if (status_line(answer) != "HTTP/1.1 200 OK") std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK");
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status)) << "child ended early with " << WEXITSTATUS(status);
}

}  // namespace
}  // namespace zs::web
