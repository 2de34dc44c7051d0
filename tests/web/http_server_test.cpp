// The HTTP server on 127.0.0.1 port 0, its event loop on a thread of its own, against plain
// blocking sockets that see the wire as it is.
#include "web/http_server.hpp"

#include "socketio/server.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "web/http_server_support.hpp"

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

// A TCP client to 127.0.0.1 (from 127.0.0.1, or the source address `from`) whose reads wait
// at most until a deadline.
class RawClient {
 public:
  // A failure is kept in connected_ instead of thrown: the first error in ec makes the later steps
  // be skipped. Without `from`, connect opens the socket itself.
  explicit RawClient(std::uint16_t port, const char* from = nullptr) : socket_(io_) {
    boost::system::error_code ec;
    if (from) {
      socket_.open(boost::asio::ip::tcp::v4(), ec);
      // The bind comes before connect so that the server sees `from` as the peer address. Port 0
      // leaves the choice of the source port to the system.
      if (!ec) socket_.bind({boost::asio::ip::make_address(from), 0}, ec);
    }
    if (!ec) socket_.connect({boost::asio::ip::address_v4::loopback(), port}, ec);
    connected_ = !ec;
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }

  // Gives 0 when the socket has no local endpoint, since the error is swallowed and the endpoint
  // is then a default one.
  std::uint16_t local_port() const {
    boost::system::error_code ec;
    return socket_.local_endpoint(ec).port();
  }

  // Blocks until the whole of `data` is handed to the system or the socket fails. True does not
  // mean that the server has read it, so the tests follow up with a read or a wait.
  bool send(std::string_view data) {
    boost::system::error_code ec;
    boost::asio::write(socket_, boost::asio::buffer(data), ec);
    return !ec;
  }

  // Reads until one whole response (by its Content-Length) is in, the peer closes, or `limit`.
  std::string read_response(std::chrono::milliseconds limit = 5000ms) {
    // The deadline is fixed once, so a response that arrives in many small pieces shares one limit
    // instead of renewing it with each read.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Bytes left in pending_ by an earlier closed_within count first, so a response that is
    // already there is returned without a read.
    while (!response_complete()) {
      if (!read_some(deadline)) break;
    }
    // Hands out everything received: the part that came before a timeout or a close, and also any
    // bytes past the first response. The clear after the move is needed because a moved-from
    // string has an unspecified value.
    std::string out = std::move(pending_);
    pending_.clear();
    return out;
  }

  // True when the peer closed (EOF or reset) within `limit`; what it sent first is kept in
  // received().
  bool closed_within(std::chrono::milliseconds limit) {
    // Received data does not end the wait. The loop reads on until read_some sees the end of the
    // stream or the deadline passes, so false means the connection was still open for the whole of
    // `limit`.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!eof_) {
      if (!read_some(deadline)) break;
    }
    return eof_;
  }

  // The reference follows pending_: later reads add to it and read_response empties it.
  const std::string& received() const { return pending_; }

 private:
  bool response_complete() const {
    const auto end = pending_.find("\r\n\r\n");
    // Until the blank line is in, the header may still lack its Content-Length, so nothing is
    // decided yet.
    if (end == std::string::npos) return false;
    const auto cl = pending_.find("Content-Length: ");
    // A match past the header's end belongs to the body and says nothing about its length. Without
    // the field in the header, the response counts as complete at the blank line.
    if (cl == std::string::npos || cl > end) return true;
    // 16 is the length of "Content-Length: "; strtoul stops at the CR after the digits. With the
    // blank line found at 60 and a length of 6, the response is complete from 60 + 4 + 6 = 70
    // bytes on.
    const std::size_t length = std::strtoul(pending_.c_str() + cl + 16, nullptr, 10);
    return pending_.size() >= end + 4 + length;
  }

  // One read; false on timeout or end of stream.
  bool read_some(std::chrono::steady_clock::time_point deadline) {
    // The cast drops fractions, so less than one millisecond left already counts as a timeout.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return false;
    char buf[4096];
    bool done = false;
    boost::system::error_code ec;
    std::size_t n = 0;
    // The handler writes into locals of this call and the read fills `buf` on its stack, so the
    // function must not return while the operation is pending.
    socket_.async_read_some(boost::asio::buffer(buf), [&](boost::system::error_code e, std::size_t k) {
      done = true;
      ec = e;
      n = k;
    });
    // An io_context that ran out of work stays stopped, and run_for would return at once. The
    // restart makes it usable for this read.
    io_.restart();
    // The read is the sole work on io_, so this returns as soon as its handler has run, or after
    // `left` without it.
    io_.run_for(left);
    if (!done) {  // timed out: the cancelled read completes before `buf` goes
      socket_.cancel();
      io_.restart();
      io_.run();
      // A timeout leaves eof_ false: the peer is still there and a later call may read on.
      return false;
    }
    // Any read error counts as the end of the connection, so a reset and an orderly close look the
    // same to closed_within.
    if (ec) {
      eof_ = true;
      return false;
    }
    pending_.append(buf, n);
    return true;
  }

  // Declared before socket_, which is built on it and has to be destroyed first.
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  bool connected_ = false;
  // Bytes received and not yet handed out by read_response.
  std::string pending_;
  // Set by a failed read and not reset, so closed_within answers true at once from then on.
  bool eof_ = false;
};

// Each case gets a connection of its own to one shared server, so the run also shows that a
// refused request leaves the server able to take the next client.
TEST(http_server, malformed_or_oversized_requests_get_their_status_before_the_close) {
  RunningServer server;
  // 9001 characters with the slash: enough for the target's own limit, yet well below the 20000 of
  // the cases that exceed the header limit.
  const std::string long_target = "/" + std::string(9000, 'a');
  // What a refused request carries after its header: bytes that read as a request of their own.
  const std::string smuggled = "GET /smuggled HTTP/1.1\r\nHost: a\r\n\r\n";
  // The length is exactly that of `smuggled`, 35 bytes. A reader that goes by Content-Length would
  // take those bytes for the body, and one that ignores it would see a second request.
  const std::string smuggled_length = "Content-Length: " + std::to_string(smuggled.size()) + "\r\n";
  const struct {
    std::string name;
    std::string request;
    std::string status;
  } cases[] = {
      {"garbage request line", "HELLO THERE\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"field without a colon", "GET / HTTP/1.1\r\nHost a\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"bad Content-Length", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: x1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"bad chunk", "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"target past its own limit", "GET " + long_target + " HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 414 URI Too Long"},
      {"request line past the header limit", "GET /" + std::string(20000, 'a') + " HTTP/1.1\r\nHost: a\r\n\r\n",
       "HTTP/1.1 414 URI Too Long"},
      {"fields past the header limit", "GET / HTTP/1.1\r\nHost: a\r\nX-Big: " + std::string(20000, 'b') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"many fields past the header limit",
       [] {
         std::string r = "GET / HTTP/1.1\r\nHost: a\r\n";
         // No single field is long here; their sum is what counts. The lines take 58 to 60 bytes,
         // which makes 23890 bytes for all 400.
         for (int i = 0; i < 400; ++i) r += "X-F" + std::to_string(i) + ": " + std::string(50, 'v') + "\r\n";
         return r + "\r\n";
       }(),
       "HTTP/1.1 431 Request Header Fields Too Large"},
      // Framing that a proxy in front could read another way than the server: refused, and
      // what follows the header (here a second request) is never served.
      {"Transfer-Encoding beside Content-Length",
       "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"unknown coding beside Content-Length",
       "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: xchunked\r\n" + smuggled_length + "\r\n" + smuggled,
       "HTTP/1.1 400 Bad Request"},
      {"chunked not last beside Content-Length",
       "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked, identity\r\n" + smuggled_length +
           "\r\n" + smuggled,
       "HTTP/1.1 400 Bad Request"},
      {"Content-Length before Transfer-Encoding",
       "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"unknown coding alone", "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: xchunked\r\n\r\n" + smuggled,
       "HTTP/1.1 400 Bad Request"},
      {"chunked not last", "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked, identity\r\n\r\n" + smuggled,
       "HTTP/1.1 400 Bad Request"},
      {"chunked twice", "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked, chunked\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"chunked twice on two lines",
       "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"chunked then another coding on a second line",
       "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n" + smuggled,
       "HTTP/1.1 400 Bad Request"},
      {"empty Transfer-Encoding", "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: \r\n\r\n" + smuggled,
       "HTTP/1.1 400 Bad Request"},
      {"only commas", "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: , ,\r\n\r\n" + smuggled,
       "HTTP/1.1 400 Bad Request"},
      {"chunked with a parameter",
       "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked;q=1\r\n\r\n0\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"quoted chunked", "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: \"chunked\"\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"chunked inside a longer token",
       "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked-x\r\n\r\n0\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"Transfer-Encoding on HTTP/1.0",
       "POST / HTTP/1.0\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"a coding the server does not decode, then chunked",
       "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 501 Not Implemented"},
      {"the same on two lines",
       "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 501 Not Implemented"},
      {"refused framing on the Socket.IO path",
       "POST /socket.io/?EIO=4&transport=polling HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: xchunked\r\n" +
           smuggled_length + "\r\n" + smuggled,
       "HTTP/1.1 400 Bad Request"},
  };
  for (const auto& c : cases) {
    RawClient client(server.port());
    ASSERT_TRUE(client.connected());
    // An ASSERT ends the whole test with the cases that remain, while the EXPECTs below let the
    // loop go on; the name tells which case failed.
    ASSERT_TRUE(client.send(c.request)) << c.name;
    // This comes before the checks on received() because it collects everything up to the close. A
    // second answer, had there been one, would be in there too.
    EXPECT_TRUE(client.closed_within(5000ms)) << c.name;
    // With nothing received the status line is an empty string, so a close without an answer fails
    // here.
    EXPECT_EQ(status_line(client.received()), c.status) << c.name;
    EXPECT_NE(client.received().find("Connection: close"), std::string::npos) << c.name;
    // One answer only: nothing after the header was taken for a request of its own.
    EXPECT_EQ(client.received().find("HTTP/1.1", 1), std::string::npos) << c.name;
  }
  // A request within the limits is still served.
  RawClient fine(server.port());
  // A target of 4001 characters, below the limit that the 9001 of long_target exceeds.
  ASSERT_TRUE(fine.send("GET /" + std::string(4000, 'a') + " HTTP/1.1\r\nHost: a\r\n\r\n"));
  EXPECT_EQ(status_line(fine.read_response()), "HTTP/1.1 200 OK");
}

// Two requests go out in one write. If the server misjudged where the chunked body ends, it could
// not find the start of the second one.
TEST(http_server, a_chunked_body_is_read_whatever_the_case_and_white_space_of_its_coding) {
  RunningServer server;
  // One chunk of 5 bytes, then the zero chunk and the blank line that end the body.
  const std::string body = "5\r\nhello\r\n0\r\n\r\n";
  const struct {
    std::string name;
    std::string fields;
  } cases[] = {
      {"lower case", "Transfer-Encoding: chunked\r\n"},
      {"mixed case", "Transfer-Encoding: ChUnKeD\r\n"},
      {"white space around", "Transfer-Encoding: \t chunked \t\r\n"},
      {"empty list items", "Transfer-Encoding: , chunked ,\r\n"},
      {"empty line before", "Transfer-Encoding: ,\r\nTransfer-Encoding: chunked\r\n"},
  };
  for (const auto& c : cases) {
    RawClient client(server.port());
    ASSERT_TRUE(client.connected());
    // The body is read as chunks, so the request after it on the same connection is served too.
    ASSERT_TRUE(client.send("POST /first HTTP/1.1\r\nHost: a\r\n" + c.fields + "\r\n" + body +
                            "GET /second HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"))
        << c.name;
    // The second request asks for the close, so waiting for it gathers both responses in
    // received().
    EXPECT_TRUE(client.closed_within(5000ms)) << c.name;
    const std::string& both = client.received();
    EXPECT_EQ(status_line(both), "HTTP/1.1 200 OK") << c.name;
    const auto first = both.find("app /first");
    // The search starts at 1 to step over the status line of the first response, which sits at 0.
    const auto second = both.find("HTTP/1.1 200 OK", 1);
    EXPECT_NE(first, std::string::npos) << c.name;
    ASSERT_NE(second, std::string::npos) << c.name;
    // The first body has to stand before the second status line: the answers come in the order of
    // the requests.
    EXPECT_LT(first, second) << c.name;
    EXPECT_NE(both.find("app /second", second), std::string::npos) << c.name;
  }
}

TEST(http_server, idle_connection_without_a_session_is_closed_after_a_short_time) {
  HttpLimits limits;
  // Set before the server is built, since its constructor takes the limits by value.
  limits.idle_timeout = 200ms;
  RunningServer server(limits);
  // Two kinds of idle connection: this one sends no byte at all, the other falls idle after a
  // served request.
  RawClient silent(server.port());
  RawClient served(server.port());
  ASSERT_TRUE(served.send("GET /x HTTP/1.1\r\nHost: a\r\n\r\n"));
  ASSERT_EQ(status_line(served.read_response()), "HTTP/1.1 200 OK");
  EXPECT_TRUE(silent.closed_within(5000ms));
  EXPECT_TRUE(served.closed_within(5000ms));
  // The client can see the close before the server has updated its count, hence a wait and not a
  // single comparison.
  EXPECT_TRUE(server.wait_connections(0));
}

TEST(http_server, connection_of_a_polling_session_stays_open_between_its_requests) {
  HttpLimits limits;
  // Short against the 1000ms watched below, which spans ten of these timeouts.
  limits.idle_timeout = 100ms;
  RunningServer server(limits);
  RawClient poller(server.port());
  // A polling GET without a sid opens a session; its answer carries the id that the POSTs below
  // need.
  ASSERT_TRUE(poller.send("GET /socket.io/?EIO=4&transport=polling HTTP/1.1\r\nHost: a\r\n\r\n"));
  const std::string open = poller.read_response();
  const auto at = open.find("\"sid\":\"");
  ASSERT_NE(at, std::string::npos) << open;
  // 7 is the length of the searched text "sid":" with its quotes, so the id starts right after it;
  // 20 characters are taken.
  const std::string sid = open.substr(at + 7, 20);
  RawClient sender(server.port());
  // The body 40 is an Engine.IO message (4) that holds a Socket.IO connect (0), 2 bytes as the
  // Content-Length says.
  const std::string post = "POST /socket.io/?EIO=4&transport=polling&sid=" + sid +
                           " HTTP/1.1\r\nHost: a\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\n40";
  ASSERT_TRUE(sender.send(post));
  ASSERT_EQ(status_line(sender.read_response()), "HTTP/1.1 200 OK");
  // Many idle times later the session's connection still takes its next POST.
  EXPECT_FALSE(sender.closed_within(1000ms));
  // Swaps the last two characters, the body, for 41, a Socket.IO disconnect. The length stays 2,
  // so the header remains right.
  ASSERT_TRUE(sender.send(post.substr(0, post.size() - 2) + "41"));
  EXPECT_EQ(status_line(sender.read_response()), "HTTP/1.1 200 OK");
}

TEST(http_server, at_the_connection_bound_the_longest_idle_connection_makes_room) {
  HttpLimits limits;
  limits.max_connections = 3;
  // Far longer than the 5000ms waits below, so a close seen there comes from the connection bound
  // and not from idleness.
  limits.idle_timeout = 30s;
  RunningServer server(limits);
  RawClient first(server.port());
  // Waiting here settles the order: the first connection is held by the server before the others
  // arrive, which makes it the longest idle.
  ASSERT_TRUE(server.wait_connections(1));
  RawClient second(server.port());
  RawClient third(server.port());
  ASSERT_TRUE(server.wait_connections(3));

  // A fourth takes the place of the first, the longest idle.
  RawClient fourth(server.port());
  ASSERT_TRUE(fourth.send("GET /x HTTP/1.1\r\nHost: a\r\n\r\n"));
  EXPECT_EQ(status_line(fourth.read_response()), "HTTP/1.1 200 OK");
  EXPECT_TRUE(first.closed_within(5000ms));

  // With every connection inside a request, a new one is closed at once.
  for (RawClient* busy : {&second, &third, &fourth}) ASSERT_TRUE(busy->send("GET /slow HTTP/1.1\r\n"));
  // The half-sent headers draw no answer that could be waited for, so the pause gives the server
  // time to read them and count the connections as busy.
  std::this_thread::sleep_for(100ms);
  RawClient fifth(server.port());
  EXPECT_TRUE(fifth.closed_within(5000ms));
  // The close comes without a status line, unlike the refusal of a malformed request.
  EXPECT_EQ(fifth.received(), "");
  EXPECT_FALSE(second.closed_within(200ms));
  // Completes the header begun with the request line above, which shows that the busy connection
  // was kept intact.
  ASSERT_TRUE(second.send("Host: a\r\n\r\n"));
  EXPECT_EQ(status_line(second.read_response()), "HTTP/1.1 200 OK");
}

TEST(http_server, connections_of_one_address_are_bounded_and_another_address_is_not) {
  HttpLimits limits;
  limits.max_connections_per_address = 2;
  limits.idle_timeout = 30s;
  RunningServer server(limits);
  // The count is read on the loop's thread, which also runs the server's handlers. Capturing by
  // reference works because get() blocks until the posted task has set the value; called from the
  // loop itself, it would wait forever.
  const auto count_of = [&](const char* address) {
    std::promise<std::size_t> count;
    boost::asio::post(server.io, [&] { count.set_value(server.http.connection_count(address)); });
    return count.get_future().get();
  };
  // Held by pointer so that the test can end this connection midway.
  auto first = std::make_unique<RawClient>(server.port(), "127.0.0.2");
  RawClient second(server.port(), "127.0.0.2");
  // Both places of the address are taken before the third connection tries.
  ASSERT_TRUE(server.wait_connections(2));
  RawClient third(server.port(), "127.0.0.2");
  EXPECT_TRUE(third.closed_within(5000ms));
  EXPECT_EQ(third.received(), "");
  // The newcomer was turned away and the two older ones stay, in contrast to the overall bound,
  // where an idle one makes room.
  EXPECT_EQ(count_of("127.0.0.2"), 2u);

  RawClient other(server.port(), "127.0.0.3");
  ASSERT_TRUE(other.send("GET /x HTTP/1.1\r\nHost: a\r\n\r\n"));
  EXPECT_EQ(status_line(other.read_response()), "HTTP/1.1 200 OK");
  EXPECT_EQ(count_of("127.0.0.3"), 1u);

  // A place of the first address frees when one of its connections ends.
  first.reset();
  ASSERT_TRUE(server.wait_connections(2));
  RawClient again(server.port(), "127.0.0.2");
  ASSERT_TRUE(again.send("GET /y HTTP/1.1\r\nHost: a\r\n\r\n"));
  EXPECT_EQ(status_line(again.read_response()), "HTTP/1.1 200 OK");
  // The second connection and the new one.
  EXPECT_EQ(count_of("127.0.0.2"), 2u);
}

TEST(http_server, at_the_connection_bound_the_address_that_holds_most_makes_room) {
  HttpLimits limits;
  limits.max_connections = 4;
  limits.idle_timeout = 30s;
  RunningServer server(limits);
  // Connects first and alone, so that by waiting time alone it would be the one to go.
  RawClient light(server.port(), "127.0.0.3");
  ASSERT_TRUE(server.wait_connections(1));
  RawClient heavy1(server.port(), "127.0.0.2");
  // Puts heavy1 ahead of heavy2 and heavy3, so it is known which of the three has waited longest.
  ASSERT_TRUE(server.wait_connections(2));
  RawClient heavy2(server.port(), "127.0.0.2");
  RawClient heavy3(server.port(), "127.0.0.2");
  // One light and three heavy connections fill the bound of 4.
  ASSERT_TRUE(server.wait_connections(4));
  // The light address's connection waited longest: still, the heavy address gives up its
  // longest waiting one.
  RawClient newcomer(server.port(), "127.0.0.4");
  ASSERT_TRUE(newcomer.send("GET /x HTTP/1.1\r\nHost: a\r\n\r\n"));
  EXPECT_EQ(status_line(newcomer.read_response()), "HTTP/1.1 200 OK");
  EXPECT_TRUE(heavy1.closed_within(5000ms));
  // The 200ms give a wrong eviction time to show; the request after it proves that the connection
  // still works.
  EXPECT_FALSE(light.closed_within(200ms));
  ASSERT_TRUE(light.send("GET /y HTTP/1.1\r\nHost: a\r\n\r\n"));
  EXPECT_EQ(status_line(light.read_response()), "HTTP/1.1 200 OK");
}

TEST(http_server, a_body_that_keeps_coming_outlasts_the_request_timeout_and_a_trickle_does_not) {
  HttpLimits limits;
  // The sending below lasts about 1 s, more than three times this, so the steady upload can
  // succeed only if its progress extends the time.
  limits.request_timeout = 300ms;
  limits.min_body_rate = 1000;  // bytes per second
  RunningServer server(limits);
  RawClient steady(server.port());
  RawClient trickle(server.port());
  RawClient header(server.port());
  // 3000 bytes are the ten pieces of 300 sent below, so the body is complete with the last one.
  // The trickle announces the same length but sends 100 bytes in all.
  ASSERT_TRUE(steady.send("POST /up HTTP/1.1\r\nHost: a\r\nContent-Length: 3000\r\n\r\n"));
  ASSERT_TRUE(trickle.send("POST /up HTTP/1.1\r\nHost: a\r\nContent-Length: 3000\r\n\r\n"));
  // The blank line is left out on purpose: this request stays in its header, where further fields
  // must not buy it more time.
  ASSERT_TRUE(header.send("GET /x HTTP/1.1\r\nHost: a\r\n"));
  // 1 s in all: 3 kB/s for the steady one, 100 B/s for the trickle.
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(steady.send(std::string(300, 's'))) << i;
    // The result is ignored, here and for the header, because the server may close these
    // connections while the loop still runs.
    trickle.send(std::string(10, 't'));
    header.send("X-More: a\r\n");
  }
  EXPECT_EQ(status_line(steady.read_response()), "HTTP/1.1 200 OK");
  EXPECT_TRUE(trickle.closed_within(2000ms));
  // A request that runs out of time is closed without any response.
  EXPECT_EQ(trickle.received(), "");
  EXPECT_TRUE(header.closed_within(2000ms));
  EXPECT_EQ(header.received(), "");
}

// In a child process with few descriptors: connections beyond them are taken and closed
// instead of waiting unseen, and the server serves again once descriptors are free.

TEST(http_server, port_in_use_is_reported_with_a_readable_text) {
  // Listens on a port picked by the system and holds it to the end of the test.
  RunningServer first;
  // This loop is not run: listen has to report the failure by throwing from the call itself.
  boost::asio::io_context io;
  socketio::Server sio(io);
  HttpServer second(io, sio, app_answer);
  try {
    second.listen("127.0.0.1", first.port());
    FAIL() << "bound a port in use";
  } catch (const std::system_error& e) {
    // The text names the failed step, the address with its port, and the system's reason.
    EXPECT_EQ(std::string(e.what()), "bind(127.0.0.1:" + std::to_string(first.port()) + "): Address already in use");
    // The comparison with the portable condition holds whatever number the platform gives this
    // error.
    EXPECT_EQ(e.code(), std::errc::address_in_use);
  }
}

}  // namespace
}  // namespace zs::web
