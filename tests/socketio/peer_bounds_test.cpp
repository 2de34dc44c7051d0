// The bounds per peer address: sessions are counted under the address of their handshake, leave
// the count however they end, and one address over its share is refused while another is not.
// The server listens on 127.0.0.1; clients in the same event loop bind 127.0.0.x source addresses.
#include "socketio/server.hpp"
#include "web/http_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zs::socketio {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;
constexpr auto use_nothrow = net::as_tuple(net::use_awaitable);

// Coroutines take their arguments by value: a lambda's captures or a caller's temporaries may be
// gone by the time they resume.
net::awaitable<void> drive(std::function<net::awaitable<void>()> body, bool* done) {
  co_await body();
  *done = true;
}

struct Fixture {
  net::io_context io;
  Server sio;
  web::HttpServer http;
  std::vector<std::string> joined;  // Socket.IO sids, in the order they connected

  explicit Fixture(Options o) : sio(io, o), http(io, sio, [](const web::HttpRequest&) { return web::HttpResponse{}; }) {
    sio.on_connect([this](const std::string& sid, const Json&) { joined.push_back(sid); });
    http.listen("127.0.0.1", 0);
  }

  // Runs `body` on the loop until it ends; bounded in time.
  bool run(std::function<net::awaitable<void>()> body) {
    bool done = false;
    net::co_spawn(io, drive(std::move(body), &done), net::detached);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done && std::chrono::steady_clock::now() < deadline) io.run_one_for(10ms);
    return done;
  }

  // Until `ready` holds, while the loop runs; bounded in time.
  net::awaitable<bool> until(std::function<bool()> ready, std::chrono::milliseconds limit = 5000ms) {
    net::steady_timer tick(io);
    for (auto waited = 0ms; waited < limit; waited += 10ms) {
      if (ready()) co_return true;
      tick.expires_after(10ms);
      co_await tick.async_wait(use_nothrow);
    }
    co_return ready();
  }

  net::awaitable<tcp::socket> connect_from(std::string from) {
    tcp::socket socket(io);
    socket.open(tcp::v4());
    socket.bind(tcp::endpoint(net::ip::make_address(from), 0));
    co_await socket.async_connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), http.port()), use_nothrow);
    co_return socket;
  }

  struct Answer {
    int status = 0;
    std::string body;
  };

  // One request on a connection of its own from `from`.
  net::awaitable<Answer> request(std::string from, http::verb method, std::string target, std::string body = {}) {
    beast::tcp_stream stream(co_await connect_from(from));
    http::request<http::string_body> req{method, target, 11};
    req.set(http::field::host, "127.0.0.1");
    if (method == http::verb::post) req.set(http::field::content_type, "text/plain");
    req.body() = body;
    req.prepare_payload();
    stream.expires_after(5s);
    auto [wec, wn] = co_await http::async_write(stream, req, use_nothrow);
    if (wec) co_return Answer{};
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    auto [rec, rn] = co_await http::async_read(stream, buffer, res, use_nothrow);
    if (rec) co_return Answer{};
    co_return Answer{static_cast<int>(res.result_int()), res.body()};
  }

  // A polling handshake from `from`: its Engine.IO sid, or empty when refused.
  net::awaitable<std::string> handshake(std::string from, int eio = 4) {
    const Answer a = co_await request(from, http::verb::get, "/socket.io/?EIO=" + std::to_string(eio) + "&transport=polling");
    const auto at = a.body.find("\"sid\":\"");
    co_return a.status == 200 && at != std::string::npos ? a.body.substr(at + 7, 20) : std::string();
  }

  net::awaitable<Answer> post(std::string from, std::string sid, std::string body) {
    co_return co_await request(from, http::verb::post, "/socket.io/?EIO=4&transport=polling&sid=" + sid, body);
  }
  net::awaitable<Answer> poll(std::string from, std::string sid) {
    co_return co_await request(from, http::verb::get, "/socket.io/?EIO=4&transport=polling&sid=" + sid);
  }

  // A WebSocket session from `from`, its open packet read; joined when `join` is set.
  net::awaitable<std::shared_ptr<websocket::stream<beast::tcp_stream>>> websocket_session(std::string from, bool join) {
    auto ws = std::make_shared<websocket::stream<beast::tcp_stream>>(co_await connect_from(from));
    auto [hec] = co_await ws->async_handshake("127.0.0.1", "/socket.io/?EIO=4&transport=websocket", use_nothrow);
    EXPECT_FALSE(hec) << hec.message();
    beast::flat_buffer buffer;
    co_await ws->async_read(buffer, use_nothrow);
    if (join) co_await ws->async_write(net::buffer(std::string("40")), use_nothrow);
    co_return ws;
  }
};

constexpr const char* kFrom = "127.0.0.2";

net::awaitable<void> held_poll(Fixture& f, std::string sid) { co_await f.poll(kFrom, sid); }

Options quick_options() {
  Options o;
  o.ping_interval = 100ms;
  o.ping_timeout = 100ms;
  o.connect_timeout = 300ms;
  o.max_payload = 1000;
  o.max_queued_bytes = 300;
  return o;
}

// Every way a session ends gives its place back to its address.
TEST(peer_bounds, a_session_leaves_the_count_of_its_address_however_it_ends) {
  using Case = std::pair<const char*, std::function<net::awaitable<void>(Fixture&)>>;
  const std::vector<Case> cases = {
      {"never joins (connect timeout)", [](Fixture& f) -> net::awaitable<void> {
         const auto sid = co_await f.handshake(kFrom);
         EXPECT_EQ(f.sio.unjoined_count(kFrom), 1u);
       }},
      {"closes before it joins", [](Fixture& f) -> net::awaitable<void> {
         const auto sid = co_await f.handshake(kFrom);
         co_await f.post(kFrom, sid, "1");
       }},
      {"closes after it joined", [](Fixture& f) -> net::awaitable<void> {
         const auto sid = co_await f.handshake(kFrom);
         co_await f.post(kFrom, sid, "40");
         EXPECT_EQ(f.sio.unjoined_count(kFrom), 0u);
         EXPECT_EQ(f.sio.session_count(kFrom), 1u);
         co_await f.post(kFrom, sid, "1");
       }},
      {"sends a malformed packet", [](Fixture& f) -> net::awaitable<void> {
         const auto sid = co_await f.handshake(kFrom);
         co_await f.post(kFrom, sid, "40");
         EXPECT_EQ((co_await f.post(kFrom, sid, "9")).status, 400);
       }},
      {"misses its pong (ping timeout)", [](Fixture& f) -> net::awaitable<void> {
         const auto sid = co_await f.handshake(kFrom);
         co_await f.post(kFrom, sid, "40");
       }},
      {"is disconnected by the server", [](Fixture& f) -> net::awaitable<void> {
         const auto sid = co_await f.handshake(kFrom);
         co_await f.post(kFrom, sid, "40");
         f.sio.disconnect(f.joined.back());
       }},
      {"sends an oversized POST", [](Fixture& f) -> net::awaitable<void> {
         const auto sid = co_await f.handshake(kFrom);
         EXPECT_EQ((co_await f.post(kFrom, sid, std::string(2000, '6'))).status, 413);
       }},
      {"overflows its queue", [](Fixture& f) -> net::awaitable<void> {
         const auto sid = co_await f.handshake(kFrom);
         co_await f.post(kFrom, sid, "40");
         f.sio.emit("big", Json(std::string(1000, 'x')));
       }},
      {"holds two GETs at once", [](Fixture& f) -> net::awaitable<void> {
         const auto sid = co_await f.handshake(kFrom);
         co_await f.post(kFrom, sid, "40");
         co_await f.poll(kFrom, sid);  // the CONNECT reply
         net::co_spawn(f.io, held_poll(f, sid), net::detached);
         co_await f.until([&] { return false; }, 50ms);
         EXPECT_EQ((co_await f.poll(kFrom, sid)).status, 400);
       }},
      {"is ended by a close of all sessions", [](Fixture& f) -> net::awaitable<void> {
         const auto sid = co_await f.handshake(kFrom);
         co_await f.post(kFrom, sid, "40");
         f.sio.close_all();
       }},
      {"v3, joined at its handshake, never pings", [](Fixture& f) -> net::awaitable<void> {
         const auto sid = co_await f.handshake(kFrom, 3);
         EXPECT_EQ(f.sio.unjoined_count(kFrom), 0u);
       }},
      {"WebSocket, dropped before it joins", [](Fixture& f) -> net::awaitable<void> {
         auto ws = co_await f.websocket_session(kFrom, false);
         EXPECT_EQ(f.sio.unjoined_count(kFrom), 1u);
         beast::get_lowest_layer(*ws).close();
       }},
      {"WebSocket, dropped after it joined", [](Fixture& f) -> net::awaitable<void> {
         auto ws = co_await f.websocket_session(kFrom, true);
         co_await f.until([&] { return f.sio.unjoined_count(kFrom) == 0; });
         EXPECT_EQ(f.sio.session_count(kFrom), 1u);
         beast::get_lowest_layer(*ws).close();
       }},
  };
  for (const auto& [name, body] : cases) {
    Options o = quick_options();
    o.max_sessions_per_address = 1;
    o.max_unjoined_per_address = 1;
    Fixture f(o);
    ASSERT_TRUE(f.run([&]() -> net::awaitable<void> {
      co_await body(f);
      EXPECT_TRUE(co_await f.until([&] { return f.sio.session_count() == 0; })) << name;
      EXPECT_EQ(f.sio.session_count(kFrom), 0u) << name;
      EXPECT_EQ(f.sio.unjoined_count(kFrom), 0u) << name;
      EXPECT_EQ(f.sio.address_count(), 0u) << name;
      // The address's one place is free again.
      EXPECT_FALSE((co_await f.handshake(kFrom)).empty()) << name;
    })) << name;
  }
}

TEST(peer_bounds, an_address_over_its_share_is_refused_and_another_is_not) {
  Options o;
  o.max_sessions_per_address = 3;
  o.max_unjoined_per_address = 2;
  Fixture f(o);
  ASSERT_TRUE(f.run([&]() -> net::awaitable<void> {
    // Two waiting: the third is refused, though the address has room for sessions.
    const auto a = co_await f.handshake("127.0.0.2");
    const auto b = co_await f.handshake("127.0.0.2");
    EXPECT_FALSE(a.empty());
    EXPECT_FALSE(b.empty());
    const Fixture::Answer refused = co_await f.request("127.0.0.2", http::verb::get, "/socket.io/?EIO=4&transport=polling");
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.body, R"({"code":4,"message":"Too many sessions"})");
    EXPECT_FALSE((co_await f.handshake("127.0.0.3")).empty());
    // Joined ones count toward its sessions: three in all, then none more.
    co_await f.post("127.0.0.2", a, "40");
    co_await f.post("127.0.0.2", b, "40");
    const auto c = co_await f.handshake("127.0.0.2");
    EXPECT_FALSE(c.empty());
    co_await f.post("127.0.0.2", c, "40");
    EXPECT_EQ(f.sio.session_count("127.0.0.2"), 3u);
    EXPECT_EQ(f.sio.unjoined_count("127.0.0.2"), 0u);
    EXPECT_TRUE((co_await f.handshake("127.0.0.2")).empty());
    auto ws = co_await f.connect_from("127.0.0.2");
    websocket::stream<beast::tcp_stream> refused_ws(std::move(ws));
    auto [hec] = co_await refused_ws.async_handshake("127.0.0.1", "/socket.io/?EIO=4&transport=websocket", use_nothrow);
    EXPECT_TRUE(hec);
    EXPECT_FALSE((co_await f.handshake("127.0.0.3")).empty());
    EXPECT_EQ(f.sio.session_count("127.0.0.3"), 2u);
    EXPECT_EQ(f.sio.address_count(), 2u);
  }));
}

TEST(peer_bounds, a_full_server_makes_room_for_an_address_that_holds_less_than_another) {
  Options o;
  o.max_unjoined_sessions = 4;
  o.max_sessions = 6;
  Fixture f(o);
  ASSERT_TRUE(f.run([&]() -> net::awaitable<void> {
    std::vector<std::string> heavy;
    for (int i = 0; i < 3; ++i) heavy.push_back(co_await f.handshake("127.0.0.2"));
    const auto light = co_await f.handshake("127.0.0.3");
    EXPECT_FALSE(light.empty());
    // Full of waiting sessions: a newcomer takes the oldest of the address that holds most.
    EXPECT_FALSE((co_await f.handshake("127.0.0.4")).empty());
    EXPECT_EQ(f.sio.unjoined_count("127.0.0.2"), 2u);
    EXPECT_EQ((co_await f.post("127.0.0.2", heavy[0], "6")).status, 400);
    EXPECT_EQ((co_await f.post("127.0.0.2", heavy[1], "6")).body, "ok");
    // Two each at most one apart: nobody holds more than a fair share, so nothing is taken.
    EXPECT_TRUE((co_await f.handshake("127.0.0.3")).empty());
    EXPECT_TRUE((co_await f.handshake("127.0.0.2")).empty());
    EXPECT_EQ(f.sio.session_count(), 4u);

    // Full of sessions: a joined one of the heaviest address leaves the namespace and closes.
    for (const auto& sid : {heavy[1], heavy[2]}) co_await f.post("127.0.0.2", sid, "40");
    co_await f.post("127.0.0.3", light, "40");
    for (int i = 0; i < 2; ++i) {
      const auto sid = co_await f.handshake("127.0.0.2");
      EXPECT_FALSE(sid.empty()) << i;
      co_await f.post("127.0.0.2", sid, "40");
    }
    EXPECT_EQ(f.sio.session_count("127.0.0.2"), 4u);
    EXPECT_EQ(f.sio.session_count(), 6u);
    const auto joined_before = f.joined.size();
    EXPECT_FALSE((co_await f.handshake("127.0.0.5")).empty());
    EXPECT_EQ(f.sio.session_count("127.0.0.2"), 3u);
    EXPECT_EQ(f.sio.session_count("127.0.0.3"), 1u);
    EXPECT_EQ((co_await f.post("127.0.0.2", heavy[1], "6")).status, 400);
    EXPECT_EQ(f.joined.size(), joined_before);
  }));
}

TEST(peer_bounds, handshakes_of_one_address_are_limited_in_rate_and_others_are_not) {
  Options o;
  o.handshakes_per_second = 1;
  o.handshake_burst = 3;
  Fixture f(o);
  ASSERT_TRUE(f.run([&]() -> net::awaitable<void> {
    for (int i = 0; i < 3; ++i) {
      const auto sid = co_await f.handshake("127.0.0.2");
      EXPECT_FALSE(sid.empty()) << i;
      co_await f.post("127.0.0.2", sid, "1");  // gone at once: only the rate may refuse
    }
    EXPECT_TRUE((co_await f.handshake("127.0.0.2")).empty());
    EXPECT_FALSE((co_await f.handshake("127.0.0.3")).empty());
    // The bucket refills: one more after a second.
    co_await f.until([] { return false; }, 1100ms);
    EXPECT_FALSE((co_await f.handshake("127.0.0.2")).empty());
    EXPECT_TRUE((co_await f.handshake("127.0.0.2")).empty());
  }));
}

}  // namespace
}  // namespace zs::socketio
