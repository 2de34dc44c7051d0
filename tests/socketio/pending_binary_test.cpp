// Binary packets waiting for their attachments, fed to sessions as their transports would feed
// them (a ProtocolError closes the session as for a parse error): the bound per session and for
// all sessions together, the time limit, and the bytes held given back however a session ends.
#include "socketio/server.hpp"
#include "socketio/server_impl.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zs::socketio {
namespace {

using namespace std::chrono_literals;

// The Socket.IO text of a binary event "upload" with `count` attachments (after the
// Engine.IO type).
std::string announcement(std::size_t count) {
  std::string text = std::to_string(5) + std::to_string(count) + "-[\"upload\"";
  for (std::size_t i = 0; i < count; ++i) text += ",{\"_placeholder\":true,\"num\":" + std::to_string(i) + "}";
  return text + "]";
}

Options small_bounds() {
  Options o;
  o.max_payload = 1000;
  o.max_pending_binary_bytes = 2500;
  return o;
}

struct Harness {
  // Declared first: the server's end still reports disconnects.
  std::map<std::string, std::vector<std::string>> disconnects;  // by Socket.IO sid
  std::vector<Json> uploads;                                     // arguments of "upload"
  net::io_context io;
  Server sio;

  explicit Harness(Options o) : sio(io, std::move(o)) {
    sio.on_disconnect([this](const std::string& sid, std::string_view why) { disconnects[sid].emplace_back(why); });
    sio.on_event("upload", [this](const std::string&, const Json& args) -> std::optional<Json> {
      uploads.push_back(args);
      return std::nullopt;
    });
  }

  Server::Impl& impl() { return sio.impl(); }

  // A polling session (no transport attached) that joined "/"; v3 joins at its handshake.
  std::shared_ptr<Session> joined(int eio = 4) {
    auto s = impl().create_session(Transport::polling, "127.0.0.1");
    if (eio == 3) {
      impl().use_eio3(*s, false);
      impl().join(*s, Json::object());
    } else {
      impl().handle_packet(*s, EioType::message, "0", false);
    }
    EXPECT_TRUE(s->joined);
    return s;
  }

  // One Engine.IO message as a transport hands it on; false when it closed the session.
  bool feed(Session& s, std::string_view data, bool binary) {
    try {
      impl().handle_packet(s, EioType::message, data, binary);
      return true;
    } catch (const ProtocolError&) {
      impl().close(s, reason::parse_error, CloseMode::error);
      return false;
    }
  }

  // Runs the loop until `done` holds, for at most `limit`.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) {
      io.run_one_for(20ms);
      if (io.stopped()) io.restart();
    }
    return done();
  }
};

TEST(pending_binary, a_session_holds_at_most_the_payload_limit) {
  // Attachment sizes in order, and how many of them the session takes before it is closed
  // (all of them: it completed its packet).
  struct Case {
    const char* what;
    std::vector<std::size_t> sizes;
    std::size_t taken;
    bool completes;
  };
  const std::size_t text = announcement(2).size();
  const Case cases[] = {
      {"two that fill the bound exactly", {500, 1000 - text - 500}, 2, true},
      {"two one byte past it", {500, 1000 - text - 499}, 1, false},
      {"one past it on its own", {1000}, 0, false},
      {"nothing sent yet, nothing held but the packet", {}, 0, false},
  };
  for (const Case& c : cases) {
    Harness h(small_bounds());
    const auto s = h.joined();
    ASSERT_TRUE(h.feed(*s, announcement(2), false)) << c.what;
    EXPECT_EQ(h.sio.pending_binary_bytes(), text) << c.what;
    std::size_t taken = 0;
    for (const std::size_t n : c.sizes) {
      if (!h.feed(*s, std::string(n, 'b'), true)) break;
      ++taken;
    }
    EXPECT_EQ(taken, c.taken) << c.what;
    EXPECT_EQ(h.uploads.size(), c.completes ? 1u : 0u) << c.what;
    EXPECT_EQ(s->open, c.completes || c.sizes.empty()) << c.what;
    if (!s->open) {
      EXPECT_EQ(h.disconnects[s->sio_sid], std::vector<std::string>{"parse error"}) << c.what;
    }
    // A completed packet, or a closed session, holds nothing; one still waiting holds its text.
    EXPECT_EQ(h.sio.pending_binary_bytes(), s->open && !c.completes ? text : 0u) << c.what;
  }
}

TEST(pending_binary, a_completed_packet_reaches_its_handler_with_its_bytes_and_frees_them) {
  Harness h(small_bounds());
  const auto s = h.joined();
  // Three packets in a row, each of two attachments near the bound.
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(h.feed(*s, "52-[\"upload\",{\"_placeholder\":true,\"num\":1},[{\"_placeholder\":true,\"num\":0}]]", false));
    ASSERT_TRUE(h.feed(*s, std::string(400, 'x'), true));
    ASSERT_TRUE(h.feed(*s, std::string("\x00\xff", 2) + std::string(498, 'y'), true));
    EXPECT_EQ(h.sio.pending_binary_bytes(), 0u);
  }
  ASSERT_EQ(h.uploads.size(), 3u);
  const Json& args = h.uploads.back();
  ASSERT_EQ(args.size(), 2u);
  ASSERT_TRUE(args[0].is_binary());
  EXPECT_EQ(args[0].get_binary().size(), 500u);
  EXPECT_EQ(args[0].get_binary()[1], 0xff);
  ASSERT_TRUE(args[1][0].is_binary());
  const Json::binary_t::container_type& bytes = args[1][0].get_binary();
  EXPECT_EQ(bytes, Json::binary_t::container_type(400, 'x'));
  EXPECT_TRUE(s->open);
}

TEST(pending_binary, all_sessions_together_are_bounded_and_only_the_one_past_it_is_closed) {
  Harness h(small_bounds());
  const std::size_t text = announcement(2).size();
  const std::size_t each = text + 900;
  std::vector<std::shared_ptr<Session>> held;
  // 2500 bytes in all: two sessions of `each` fit, the third's attachment does not.
  for (int i = 0; i < 3; ++i) {
    const auto s = h.joined(i == 1 ? 3 : 4);
    ASSERT_TRUE(h.feed(*s, announcement(2), false));
    h.feed(*s, std::string(900, 'a'), true);
    held.push_back(s);
  }
  EXPECT_TRUE(held[0]->open);
  EXPECT_TRUE(held[1]->open);
  EXPECT_FALSE(held[2]->open);
  EXPECT_EQ(h.disconnects[held[2]->sio_sid], std::vector<std::string>{"parse error"});
  EXPECT_EQ(h.disconnects.size(), 1u);
  EXPECT_EQ(h.sio.pending_binary_bytes(), 2 * each);

  // Room again once one of them completes its packet.
  ASSERT_TRUE(h.feed(*held[0], "b", true));
  EXPECT_EQ(h.uploads.size(), 1u);
  EXPECT_EQ(h.sio.pending_binary_bytes(), each);
  const auto late = h.joined();
  ASSERT_TRUE(h.feed(*late, announcement(2), false));
  EXPECT_TRUE(h.feed(*late, std::string(900, 'c'), true));
  EXPECT_EQ(h.sio.pending_binary_bytes(), 2 * each);
}

TEST(pending_binary, the_bytes_held_are_given_back_however_the_session_ends) {
  struct Ender {
    const char* how;
    std::function<void(Harness&, Session&)> end;
    const char* reason;
  };
  const Ender enders[] = {
      {"the client's close packet", [](Harness& h, Session& s) { h.impl().handle_packet(s, EioType::close, "", false); },
       "transport close"},
      {"the client's DISCONNECT before the attachments", [](Harness& h, Session& s) { h.feed(s, "1", false); },
       "parse error"},
      {"a second packet before the attachments", [](Harness& h, Session& s) { h.feed(s, announcement(1), false); },
       "parse error"},
      {"a transport error", [](Harness& h, Session& s) { h.impl().close(s, reason::transport_error, CloseMode::silent); },
       "transport error"},
      {"the server's disconnect", [](Harness& h, Session& s) { h.sio.disconnect(s.sio_sid); }, "server namespace disconnect"},
      {"a ping timeout", [](Harness& h, Session& s) {
         s.awaiting_pong = true;
         h.impl().on_ping_timer(s);
       }, "ping timeout"},
      {"the server's shutdown", [](Harness& h, Session&) { h.sio.close_all(); }, "server shutting down"},
  };
  for (const int eio : {4, 3}) {
    for (const Ender& e : enders) {
      Harness h(small_bounds());
      const auto s = h.joined(eio);
      ASSERT_TRUE(h.feed(*s, announcement(3), false)) << e.how;
      ASSERT_TRUE(h.feed(*s, std::string(600, 'z'), true)) << e.how;
      EXPECT_GT(h.sio.pending_binary_bytes(), 600u) << e.how;
      const std::string sid = s->sio_sid;
      e.end(h, *s);
      EXPECT_EQ(h.sio.pending_binary_bytes(), 0u) << e.how << ", v" << eio;
      EXPECT_EQ(h.disconnects[sid], std::vector<std::string>{e.reason}) << e.how << ", v" << eio;
      EXPECT_TRUE(s->attachments.empty()) << e.how;
      EXPECT_FALSE(s->pending_binary) << e.how;
    }
  }
}

TEST(pending_binary, an_incomplete_packet_ends_its_session_after_the_timeout) {
  Options o = small_bounds();
  o.binary_packet_timeout = 1000ms;
  Harness h(o);
  const auto s = h.joined();
  const auto other = h.joined();

  // A packet completed in time, then another announced half a timeout later: the first one's
  // expiry does not end the session, the second one's does.
  ASSERT_TRUE(h.feed(*s, announcement(1), false));
  ASSERT_TRUE(h.feed(*s, "x", true));
  const auto first_expiry = std::chrono::steady_clock::now() + o.binary_packet_timeout;
  h.run_until([&] { return false; }, 500ms);
  ASSERT_TRUE(h.feed(*s, announcement(2), false));
  ASSERT_TRUE(h.feed(*s, "x", true));
  h.run_until([&] { return std::chrono::steady_clock::now() > first_expiry + 100ms; }, 2000ms);
  EXPECT_TRUE(s->open) << "closed at the expiry of a packet that had completed";

  ASSERT_TRUE(h.run_until([&] { return !s->open; }, 3000ms));
  EXPECT_EQ(h.disconnects[s->sio_sid], std::vector<std::string>{"parse error"});
  EXPECT_EQ(h.sio.pending_binary_bytes(), 0u);
  EXPECT_TRUE(other->open);
  EXPECT_EQ(h.uploads.size(), 1u);
}

}  // namespace
}  // namespace zs::socketio
