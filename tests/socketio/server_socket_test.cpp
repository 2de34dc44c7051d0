// The server on 127.0.0.1 port 0 with Beast WebSocket clients in the same event loop.
#include "socketio/server.hpp"
#include "web/http_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zs::socketio {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
// Errors come back as the first tuple element instead of being thrown, so the coroutine below can
// end quietly when a connection fails.
constexpr auto use_nothrow = net::as_tuple(net::use_awaitable);

// Runs the loop until `done` holds; bounded in handler count and in time.
bool run_until(net::io_context& io, const std::function<bool()>& done, int max_rounds = 20000) {
  for (int i = 0; i < max_rounds && !done(); ++i) {
    // A count of 0 means that the wait timed out or the loop ran out of work. In the second case
    // the context is stopped and would return at once from later runs until it is restarted.
    if (io.run_one_for(std::chrono::milliseconds(200)) == 0 && io.stopped()) io.restart();
  }
  // Asked again, so the result tells a met condition from used-up rounds.
  return done();
}

// State shared by a test and its client coroutine. Both run on the one event loop thread, so plain
// fields are enough, and the shared_ptr held by the coroutine keeps them alive while it is
// suspended.
struct Client {
  std::unique_ptr<websocket::stream<beast::tcp_stream>> ws;
  std::vector<std::string> received;
  bool reading = true;
  bool closed = false;
  std::string sio_sid;
};

// Connects, reads the open packet, joins "/" and keeps reading while `reading` is set.
net::awaitable<void> run_client(std::shared_ptr<Client> c, std::uint16_t port, int receive_buffer) {
  auto ex = co_await net::this_coro::executor;
  c->ws = std::make_unique<websocket::stream<beast::tcp_stream>>(ex);
  auto& sock = beast::get_lowest_layer(*c->ws).socket();
  // Opened by hand because the receive buffer should be set before connecting: the TCP window is
  // negotiated during the handshake, and a small one makes a stalled client fill up soon.
  sock.open(tcp::v4());
  if (receive_buffer > 0) sock.set_option(net::socket_base::receive_buffer_size(receive_buffer));
  auto [cec] = co_await beast::get_lowest_layer(*c->ws).async_connect(
      tcp::endpoint(net::ip::make_address("127.0.0.1"), port), use_nothrow);
  if (cec) co_return;
  auto [hec] = co_await c->ws->async_handshake("127.0.0.1", "/socket.io/?EIO=4&transport=websocket", use_nothrow);
  if (hec) co_return;
  beast::flat_buffer buf;
  while (true) {
    // Looked at only between reads, so a read that is already waiting still takes one more message
    // after the flag is cleared.
    if (!c->reading) co_return;
    auto [ec, n] = co_await c->ws->async_read(buf, use_nothrow);
    if (ec) {
      c->closed = true;
      co_return;
    }
    std::string msg = beast::buffers_to_string(buf.data());
    buf.consume(buf.size());
    if (msg.starts_with("0{")) {
      // The temporary string lives until the whole co_await expression ends, so the buffer stays
      // valid during the write.
      co_await c->ws->async_write(net::buffer(std::string("40")), use_nothrow);
    } else if (msg == "2") {
      co_await c->ws->async_write(net::buffer(std::string("3")), use_nothrow);
    } else if (msg.starts_with("40{\"sid\":\"")) {
      // The prefix 40{"sid":" is 10 characters long, and the id after it is 20.
      c->sio_sid = msg.substr(10, 20);
    }
    // The open packet and the join reply are stored too, so a test's own messages start at index
    // 2.
    c->received.push_back(std::move(msg));
  }
}

struct Fixture {
  // Declared first: the server's shutdown still reports disconnects.
  std::map<std::string, std::vector<std::string>> disconnects;
  // Members are destroyed in reverse order, so the loop outlives the two servers that hold a
  // reference to it.
  net::io_context io;
  Server sio;
  web::HttpServer http;

  explicit Fixture(Options o)
      : sio(io, o), http(io, sio, [](const web::HttpRequest&) { return web::HttpResponse{}; }) {
    sio.on_disconnect([this](const std::string& sid, std::string_view why) { disconnects[sid].emplace_back(why); });
    // Port 0 lets the system choose a free port, which client() then reads from http.port().
    http.listen("127.0.0.1", 0);
  }

  std::shared_ptr<Client> client(int receive_buffer = 0) {
    auto c = std::make_shared<Client>();
    net::co_spawn(io, run_client(c, http.port(), receive_buffer), net::detached);
    // Returns once the join reply has arrived or a read has failed. A failed connect sets neither,
    // so the wait runs out and the expectation fails.
    EXPECT_TRUE(run_until(io, [&] { return !c->sio_sid.empty() || c->closed; }));
    return c;
  }
};

TEST(server_socket, websocket_client_gets_acks_and_events_and_one_disconnect) {
  Fixture f(Options{});
  f.sio.on_event("ping", [](const std::string&, const Json&) -> std::optional<Json> { return Json("pong"); });
  const auto c = f.client();
  ASSERT_EQ(c->sio_sid.size(), 20u);
  EXPECT_EQ(f.sio.session_count(), 1u);

  net::co_spawn(f.io, [&]() -> net::awaitable<void> {
    co_await c->ws->async_write(net::buffer(std::string(R"(427["ping"])")), use_nothrow);
  }, net::detached);
  // Called before the loop has run the client's write, so the event is received ahead of the
  // acknowledgement.
  f.sio.emit_to(c->sio_sid, "hello", Json{{"a", 1}});
  // An unknown id must be harmless: nothing extra may show up among the messages checked below.
  f.sio.emit_to("no-such-sid", "hello", Json{});
  ASSERT_TRUE(run_until(f.io, [&] { return c->received.size() >= 4; }));
  EXPECT_EQ(c->received[2], R"(42["hello",{"a":1}])");
  // The 7 in 427["ping"] is the acknowledgement id, which comes back in the reply of type 43.
  EXPECT_EQ(c->received[3], R"(437["pong"])");

  // Closes the TCP connection without a WebSocket close frame, which the server reports as a
  // transport error.
  beast::get_lowest_layer(*c->ws).close();
  ASSERT_TRUE(run_until(f.io, [&] { return f.sio.session_count() == 0; }));
  ASSERT_EQ(f.disconnects[c->sio_sid].size(), 1u);
  EXPECT_EQ(f.disconnects[c->sio_sid][0], "transport error");
}

TEST(server_socket, client_that_stops_reading_is_dropped_while_another_keeps_receiving) {
  Options o;
  o.max_queued_bytes = 256 * 1024;
  Fixture f(o);
  const auto stalled = f.client(4096);
  const auto reader = f.client();
  ASSERT_FALSE(stalled->sio_sid.empty());
  ASSERT_FALSE(reader->sio_sid.empty());
  stalled->reading = false;  // its next read never starts
  const std::size_t reader_before = reader->received.size();

  const Json chunk = Json{{"pad", std::string(60 * 1024, 'x')}};
  std::size_t sent = 0;
  // Up to 64 MB: far beyond the socket buffers; stop once the stalled client is gone.
  for (int batch = 0; batch < 256 && !f.disconnects.contains(stalled->sio_sid); ++batch) {
    // Four chunks of 60 KiB come to about 240 KiB, under the 256 KiB bound. Waiting for the reader
    // after each batch empties its queue, so only the stalled client can overflow.
    for (int i = 0; i < 4; ++i, ++sent) f.sio.emit("chunk", chunk);
    ASSERT_TRUE(run_until(f.io, [&] { return reader->received.size() - reader_before == sent; })) << "batch " << batch;
  }
  ASSERT_TRUE(f.disconnects.contains(stalled->sio_sid));
  EXPECT_EQ(f.disconnects[stalled->sio_sid], std::vector<std::string>{"transport error"});
  EXPECT_FALSE(f.disconnects.contains(reader->sio_sid));
  EXPECT_EQ(f.sio.session_count(), 1u);
}

TEST(server_socket, volatile_broadcast_keeps_a_stalled_client_with_the_newest_snapshot) {
  Options o;
  o.max_queued_bytes = 256 * 1024;
  Fixture f(o);
  const auto stalled = f.client(4096);
  stalled->reading = false;
  const Json chunk = Json{{"pad", std::string(60 * 1024, 'x')}};
  for (int i = 0; i < 300; ++i) {
    // 300 snapshots of 60 KiB are about 17.6 MiB, far past the queue bound, yet being volatile
    // they must not cost the client its session.
    f.sio.emit("snapshot", chunk, true);
    // Runs the handlers that are ready without waiting, so writes go ahead as far as the stalled
    // socket lets them.
    f.io.poll();
  }
  EXPECT_TRUE(f.disconnects.empty());
  EXPECT_EQ(f.sio.session_count(), 1u);
}

}  // namespace
}  // namespace zs::socketio
