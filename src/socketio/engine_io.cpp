// Engine.IO sessions: handshake, long-polling, WebSocket, the upgrade between them and the
// heartbeat. v4, and v3 for older clients where its framing and heartbeat differ.
#include "socketio/engine_io_packet.hpp"
#include "socketio/http_glue.hpp"
#include "socketio/server_impl.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket.hpp>

#include <utility>

namespace zs::socketio {
namespace {

constexpr auto use_nothrow = net::as_tuple(net::use_awaitable);
constexpr std::chrono::seconds kWriteTimeout{30};
constexpr std::chrono::seconds kWsHandshakeTimeout{10};
// How long a closing WebSocket may take to send its last packets and the Close handshake.
constexpr std::chrono::seconds kCloseGrace{2};
constexpr std::chrono::seconds kLinger{30};
// A GET that comes in while an upgrade is under way gets its "6" after this pause, so a client
// that keeps polling then is answered a few times a second instead of in a tight loop.
constexpr std::chrono::milliseconds kUpgradeNoopDelay{100};
// WebSocket messages are read in pieces of this size, so one beyond maxPayload is refused
// before it is all in memory.
constexpr std::size_t kWsReadChunk = 64 * 1024;

// Packets that every session shares.
const std::shared_ptr<const std::string>& shared_packet(char type) {
  static const std::shared_ptr<const std::string> kPackets[7] = {
      std::make_shared<const std::string>("0"), std::make_shared<const std::string>("1"),
      std::make_shared<const std::string>("2"), std::make_shared<const std::string>("3"),
      std::make_shared<const std::string>("4"), std::make_shared<const std::string>("5"),
      std::make_shared<const std::string>("6")};
  return kPackets[type - '0'];
}

void hard_close(WsStream& ws) {
  beast::error_code ec;
  beast::get_lowest_layer(ws).socket().shutdown(net::ip::tcp::socket::shutdown_both, ec);
  beast::get_lowest_layer(ws).socket().close(ec);
}

// Ends a WebSocket the server is done with: the Close frame with `code`, the client's answer
// awaited for a short grace at most (a client that does not read cannot hold it), then the
// connection closed.
net::awaitable<void> close_websocket(std::shared_ptr<WsStream> ws, websocket::close_code code) {
  beast::get_lowest_layer(*ws).expires_after(kCloseGrace);
  if (ws->is_open()) co_await ws->async_close(code, use_nothrow);
  hard_close(*ws);
}

// A transport that is still sending, counted for the server's shutdown to wait on. The count
// is shared: a coroutine may end (or be destroyed with its event loop) after the server.
class LiveTransport {
 public:
  explicit LiveTransport(const Session& s) {
    if (s.server) count_ = s.server->open_transports;
    if (count_) ++*count_;
  }
  ~LiveTransport() {
    if (count_) --*count_;
  }
  LiveTransport(const LiveTransport&) = delete;
  LiveTransport& operator=(const LiveTransport&) = delete;

 private:
  std::shared_ptr<std::size_t> count_;
};

// ---- query and responses ----

struct Query {
  std::optional<std::string> eio, transport, sid, b64;
};

// A v3 client that asks for base64 instead of binary (any non-empty value, "0" included).
bool wants_b64(const Query& q) { return q.b64 && !q.b64->empty(); }

std::string_view eio_param(const Session& s) { return s.eio == 3 ? "3" : "4"; }

// A lone packet as a poll body: v3 frames it by its length.
std::string single_packet_body(const Session& s, char type) {
  return s.eio == 3 ? std::string{'1', ':', type} : std::string(1, type);
}

// A binary message for a v3 WebSocket: its type byte first, or "b4" + base64 text for b64 clients.
OutPacket v3_ws_frame(OutPacket p, bool b64) {
  if (!p.binary) return p;
  if (b64) return OutPacket(std::make_shared<const std::string>("b4" + base64_encode(*p.data)));
  return OutPacket(std::make_shared<const std::string>(encode_binary_frame_v3(*p.data)), {}, true);
}

Query parse_query(std::string_view target) {
  Query q;
  const auto qm = target.find('?');
  if (qm == std::string_view::npos) return q;
  std::string_view rest = target.substr(qm + 1);
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    const auto eq = pair.find('=');
    const std::string_view key = pair.substr(0, eq);
    const std::string value = eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1), true);
    if (key == "EIO") q.eio = value;
    else if (key == "transport") q.transport = value;
    else if (key == "sid") q.sid = value;
    else if (key == "b64") q.b64 = value;
  }
  return q;
}

using Response = http::response<http::string_body>;

void add_cors(const HttpRequest& req, Response& res) {
  const auto origin = req[http::field::origin];
  if (origin.empty()) {
    res.set(http::field::access_control_allow_origin, "*");
  } else {
    res.set(http::field::access_control_allow_origin, origin);
    res.set(http::field::vary, "Origin");
    res.set(http::field::access_control_allow_credentials, "true");
  }
}

Response make_response(const HttpRequest& req, http::status status, std::string_view content_type, std::string body) {
  Response res{status, req.version()};
  res.keep_alive(req.keep_alive());
  if (!content_type.empty()) res.set(http::field::content_type, content_type);
  add_cors(req, res);
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

Response error_response(const HttpRequest& req, int code, std::string_view message,
                        http::status status = http::status::bad_request) {
  std::string body = R"({"code":)" + std::to_string(code) + R"(,"message":)";
  json::append_string(body, message);
  body += '}';
  return make_response(req, status, "application/json", std::move(body));
}

Response preflight_response(const HttpRequest& req) {
  Response res{http::status::no_content, req.version()};
  res.keep_alive(req.keep_alive());
  const auto origin = req[http::field::origin];
  res.set(http::field::access_control_allow_origin, origin.empty() ? std::string_view("*") : std::string_view(origin));
  res.set(http::field::access_control_allow_methods, "GET, POST, OPTIONS");
  const auto headers = req[http::field::access_control_request_headers];
  if (!headers.empty()) {
    res.set(http::field::access_control_allow_headers, headers);
    res.set(http::field::vary, origin.empty() ? "Access-Control-Request-Headers" : "Origin, Access-Control-Request-Headers");
  } else if (!origin.empty()) {
    res.set(http::field::vary, "Origin");
  }
  res.set(http::field::access_control_allow_credentials, "true");
  res.prepare_payload();
  return res;
}

net::awaitable<beast::error_code> write_response_ec(beast::tcp_stream& stream, Response& res) {
  stream.expires_after(kWriteTimeout);
  auto [ec, n] = co_await http::async_write(stream, res, use_nothrow);
  co_return ec;
}

// True when the connection may carry another request.
net::awaitable<bool> write_response(beast::tcp_stream& stream, Response res) {
  const auto ec = co_await write_response_ec(stream, res);
  co_return !ec && res.keep_alive();
}

// A refused WebSocket upgrade: a plain 400 (or `status`) and the connection closed.
net::awaitable<bool> refuse_upgrade(beast::tcp_stream& stream, const HttpRequest& req, int code, std::string_view message,
                                    http::status status = http::status::bad_request) {
  Response res = error_response(req, code, message, status);
  res.keep_alive(false);
  co_await write_response(stream, std::move(res));
  beast::error_code ec;
  stream.socket().shutdown(net::ip::tcp::socket::shutdown_both, ec);
  stream.close();
  co_return false;
}

// No room for another session: the handshake is refused for now.
constexpr std::string_view kBusyMessage = "Too many sessions";

net::awaitable<bool> refuse_busy(beast::tcp_stream& stream, const HttpRequest& req, bool upgrade) {
  if (upgrade) co_return co_await refuse_upgrade(stream, req, 4, kBusyMessage, http::status::service_unavailable);
  Response res = error_response(req, 4, kBusyMessage, http::status::service_unavailable);
  res.set(http::field::retry_after, "1");
  co_return co_await write_response(stream, std::move(res));
}

std::shared_ptr<WsStream> make_ws(beast::tcp_stream& stream, const Options& opt) {
  auto ws = std::make_shared<WsStream>(std::move(stream));
  // Frames are read as they come; the heartbeat, not the socket, decides when a peer is gone.
  websocket::stream_base::timeout t{};
  t.handshake_timeout = kWsHandshakeTimeout;
  t.idle_timeout = websocket::stream_base::none();
  t.keep_alive_pings = false;
  ws->set_option(t);
  ws->read_message_max(opt.max_payload);
  ws->auto_fragment(false);
  beast::get_lowest_layer(*ws).expires_never();
  return ws;
}

// ---- WebSocket transport ----

net::awaitable<void> ws_writer(std::shared_ptr<Session> s, std::shared_ptr<WsStream> ws) {
  const LiveTransport live(*s);
  while (s->server && s->ws == ws) {
    if (s->queue.empty()) {
      if (!s->open) {
        if (s->ws_close_code) {
          co_await close_websocket(ws, *s->ws_close_code);
        } else {
          hard_close(*ws);
        }
        co_return;
      }
      s->writer_waiting = true;
      s->ws_wake.expires_at(net::steady_timer::time_point::max());
      co_await s->ws_wake.async_wait(use_nothrow);
      s->writer_waiting = false;
      continue;
    }
    OutPacket p = s->queue.pop();
    if (s->eio == 3) p = v3_ws_frame(std::move(p), s->b64);
    ws->text(!p.binary);
    auto [ec, n] = co_await ws->async_write(net::buffer(*p.data), use_nothrow);
    if (ec) {
      if (s->server && s->open && s->ws == ws) s->server->close(*s, reason::transport_error, CloseMode::silent);
      hard_close(*ws);
      co_return;
    }
  }
}

// Reads the session's messages until the socket or the session ends.
net::awaitable<void> ws_reader(std::shared_ptr<Session> s, std::shared_ptr<WsStream> ws) {
  if (!s->server) co_return;
  const std::size_t max_payload = s->server->opt.max_payload;
  // The size is checked here rather than by the stream, so the client hears "1" before 1009.
  ws->read_message_max(0);
  beast::flat_buffer buffer;
  while (true) {
    beast::error_code ec;
    bool too_large = false;
    do {
      auto [rec, n] = co_await ws->async_read_some(buffer, kWsReadChunk, use_nothrow);
      ec = rec;
      too_large = !ec && buffer.size() > max_payload;
    } while (!ec && !too_large && !ws->is_message_done());
    if (!s->server || !s->open || s->ws != ws) co_return;
    if (ec) {
      const auto why = ec == websocket::error::closed ? reason::transport_close : reason::transport_error;
      s->server->close(*s, why, CloseMode::silent);
      co_return;
    }
    if (too_large) {
      s->server->close(*s, reason::transport_error, CloseMode::error, websocket::close_code::too_big);
      co_return;
    }
    const std::string_view msg(static_cast<const char*>(buffer.data().data()), buffer.size());
    try {
      if (s->eio == 3) {
        const EioPacket p = ws->got_text() ? decode_text_packet_v3(msg) : decode_binary_packet_v3(msg);
        s->server->handle_packet(*s, p.type, p.data, p.binary);
      } else if (ws->got_text()) {
        const EioPacketView p = decode_text_packet(msg);
        s->server->handle_packet(*s, p.type, p.data, false);
      } else {
        s->server->handle_packet(*s, EioType::message, msg, true);
      }
    } catch (const ProtocolError&) {
      if (s->server && s->open)
        s->server->close(*s, reason::parse_error, CloseMode::error, websocket::close_code::protocol_error);
      co_return;
    }
    buffer.consume(buffer.size());
    if (buffer.capacity() > 64 * 1024) buffer.shrink_to_fit();
  }
}

void start_ws_transport(Session& s, const std::shared_ptr<Session>& self, std::shared_ptr<WsStream> ws) {
  s.ws = ws;
  s.transport = Transport::websocket;
  net::co_spawn(ws->get_executor(), ws_writer(self, ws), net::detached);
}

// The connection's peer address as text (an IPv4 peer of an IPv6 socket in its IPv4 form).
std::string peer_address_of(beast::tcp_stream& stream) {
  beast::error_code ec;
  const auto endpoint = stream.socket().remote_endpoint(ec);
  if (ec) return {};
  auto address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    address = net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6());
  return address.to_string();
}

net::awaitable<bool> serve_websocket_handshake(Server::Impl& impl, beast::tcp_stream& stream, HttpRequest req) {
  if (!impl.may_open_session()) co_return co_await refuse_busy(stream, req, true);
  // Read before the socket moves into the WebSocket stream.
  std::string peer = peer_address_of(stream);
  auto ws = make_ws(stream, impl.opt);
  auto [ec] = co_await ws->async_accept(req, use_nothrow);
  if (ec) co_return false;
  if (!impl.may_open_session()) {
    // Others took the room while this handshake completed.
    co_await close_websocket(ws, websocket::close_code::try_again_later);
    co_return false;
  }
  auto s = impl.create_session(Transport::websocket, std::move(peer));
  const Query q = parse_query(req.target());
  if (q.eio == "3") impl.use_eio3(*s, wants_b64(q));
  s->queue.push(OutPacket(std::make_shared<const std::string>(
      "0" + (s->eio == 3 ? handshake_json_v3(s->sid, false, impl.opt.ping_interval, impl.opt.ping_timeout)
                         : handshake_json(s->sid, false, impl.opt.ping_interval, impl.opt.ping_timeout,
                                          impl.opt.max_payload)))));
  if (s->eio == 3) impl.join(*s, Json::object());
  start_ws_transport(*s, s, ws);
  co_await ws_reader(s, ws);
  co_return false;
}

// The probe WebSocket of a polling session: "2probe" -> "3probe", then "5" switches over.
net::awaitable<bool> serve_upgrade(Server::Impl& impl, beast::tcp_stream& stream, HttpRequest req,
                                   std::shared_ptr<Session> s) {
  auto ws = make_ws(stream, impl.opt);
  auto [ec] = co_await ws->async_accept(req, use_nothrow);
  if (ec) co_return false;
  if (!s->server || !s->open || s->transport != Transport::polling || s->probe) {
    // Already upgraded, or another probe under way: this one is accepted and closed at once,
    // the first one goes on.
    co_await close_websocket(ws, websocket::close_code::normal);
    co_return false;
  }
  s->probe = ws;
  // No "5" in time: the probe is closed and the session stays on polling.
  net::steady_timer deadline(impl.io);
  deadline.expires_after(impl.opt.upgrade_timeout);
  deadline.async_wait([w = std::weak_ptr<Session>(s), ws](const boost::system::error_code& dec) {
    if (dec) return;
    const auto s = w.lock();
    if (s && s->server && s->probe == ws) s->server->end_probe(*s, websocket::close_code::normal);
  });
  // Ends the probe unless the deadline or the session's close already did.
  const auto give_up = [&](websocket::close_code code) {
    if (s->server && s->probe == ws) s->server->end_probe(*s, code);
  };

  beast::flat_buffer buffer;
  bool read_failed = false;
  const auto read_text = [&]() -> net::awaitable<std::optional<std::string>> {
    buffer.consume(buffer.size());
    auto [rec, n] = co_await ws->async_read(buffer, use_nothrow);
    read_failed = static_cast<bool>(rec);
    if (rec || !ws->got_text()) co_return std::nullopt;
    co_return std::string(static_cast<const char*>(buffer.data().data()), buffer.size());
  };
  const auto wrong = [&] { return read_failed ? websocket::close_code::normal : websocket::close_code::protocol_error; };

  auto first = co_await read_text();
  if (!s->server || !s->open || s->probe != ws || first != "2probe") {
    give_up(wrong());
    co_return false;
  }
  ws->text(true);
  auto [wec, wn] = co_await ws->async_write(net::buffer(std::string_view("3probe")), use_nothrow);
  if (wec || !s->server || !s->open || s->probe != ws) {
    give_up(websocket::close_code::normal);
    co_return false;
  }
  // The client pauses polling now: end its held GET.
  s->upgrading = true;
  s->poll_wake.cancel();

  auto second = co_await read_text();
  if (!s->server || !s->open || s->probe != ws || second != "5") {
    give_up(wrong());
    co_return false;
  }
  deadline.cancel();
  s->probe.reset();
  s->upgrading = false;
  if (s->eio == 3) s->b64 = wants_b64(parse_query(req.target()));
  start_ws_transport(*s, s, ws);
  s->poll_wake.cancel();
  co_await ws_reader(s, ws);
  co_return false;
}

// ---- long-polling ----

// Everything queued as one poll body; `binary_body` tells a v3 body in binary form.
std::string take_payload(Session& s, bool& binary_body) {
  OutboundQueue& q = s.queue;
  std::size_t size = 0;
  bool has_binary = false;
  for (const auto& p : q.packets()) {
    size += p.data->size() + 1;
    has_binary = has_binary || p.binary;
  }
  std::string body;
  body.reserve(s.eio == 3 ? size + q.size() * 11 : size);  // v3: room for the length prefixes
  binary_body = s.eio == 3 && has_binary && !s.b64;
  while (!q.empty()) {
    const OutPacket p = q.pop();
    if (binary_body) append_binary_payload_packet_v3(body, *p.data, p.binary);
    else if (s.eio == 3) append_payload_packet_v3(body, *p.data, p.binary);
    else append_payload_packet(body, *p.data, p.binary);
  }
  return body;
}

net::awaitable<bool> serve_poll(Server::Impl& impl, beast::tcp_stream& stream, HttpRequest req,
                                std::shared_ptr<Session> s) {
  if (s->get_held) {
    // Overlapping GETs: the held one ends with "1", this one is refused.
    impl.close(*s, reason::transport_error, CloseMode::error);
    co_return co_await write_response(stream, error_response(req, 3, "Bad request"));
  }
  s->get_held = true;
  const LiveTransport live(*s);
  // A GET held when an upgrade begins ends with "6" at once; one that comes in during the
  // upgrade gets its "6" after a pause.
  bool held_before_upgrade = false;
  bool noop_due = false;
  std::string body;
  bool binary_body = false;
  while (true) {
    if (!s->server) co_return false;
    if (!s->open) {
      body = take_payload(*s, binary_body);
      if (body.empty()) {
        body = single_packet_body(*s, '1');
        impl.forget_lingering(*s);
      }
      break;
    }
    if (s->transport != Transport::polling) {
      body = single_packet_body(*s, '6');
      break;
    }
    if (s->upgrading) {
      if (held_before_upgrade || noop_due) {
        body = single_packet_body(*s, '6');
        break;
      }
      noop_due = true;
      s->poll_wake.expires_after(kUpgradeNoopDelay);
      co_await s->poll_wake.async_wait(use_nothrow);
      continue;
    }
    if (!s->queue.empty()) {
      body = take_payload(*s, binary_body);
      break;
    }
    held_before_upgrade = true;
    s->poll_wake.expires_at(net::steady_timer::time_point::max());
    co_await s->poll_wake.async_wait(use_nothrow);
  }
  s->get_held = false;
  Response res = make_response(req, http::status::ok,
                               binary_body ? "application/octet-stream" : "text/plain; charset=UTF-8", std::move(body));
  res.set(http::field::cache_control, "no-store");
  const auto ec = co_await write_response_ec(stream, res);
  if (ec && s->server && s->open && s->transport == Transport::polling) {
    // The poll could not be delivered: its packets are lost, so is the session.
    s->server->close(*s, reason::transport_error, CloseMode::silent);
  }
  co_return !ec && res.keep_alive();
}

net::awaitable<bool> serve_post(Server::Impl& impl, beast::tcp_stream& stream, HttpRequest req,
                                std::shared_ptr<Session> s) {
  // Binary bodies exist only in v3.
  const bool binary_body = req[http::field::content_type].starts_with("application/octet-stream");
  if (binary_body && s->eio != 3) {
    impl.close(*s, reason::parse_error, CloseMode::error);
    co_return co_await write_response(stream, error_response(req, 3, "Bad request"));
  }
  bool malformed = false;
  try {
    const auto packets = s->eio != 3 ? decode_payload(req.body())
                         : binary_body ? decode_binary_payload_v3(req.body())
                                       : decode_payload_v3(req.body());
    for (const auto& p : packets) {
      if (!s->server || !s->open) break;
      impl.handle_packet(*s, p.type, p.data, p.binary);
    }
  } catch (const ProtocolError&) {
    malformed = true;
  }
  if (malformed) {
    if (s->server && s->open) s->server->close(*s, reason::parse_error, CloseMode::error);
    co_return co_await write_response(stream, error_response(req, 3, "Bad request"));
  }
  co_return co_await write_response(stream, make_response(req, http::status::ok, "text/html", "ok"));
}

}  // namespace

// ---- Session and Impl ----

Session::Session(net::io_context& io, Server::Impl* owner, std::string id, Transport t, std::size_t max_queued,
                 std::string peer_address)
    : server(owner),
      sid(std::move(id)),
      peer(std::move(peer_address)),
      transport(t),
      queue(max_queued),
      poll_wake(io),
      ws_wake(io),
      ping_timer(io),
      connect_timer(io) {}

std::shared_ptr<Session> Server::Impl::create_session(Transport t, std::string peer) {
  std::string sid;
  do {
    sid = encode_sid(random_sid_bytes());
  } while (sessions.contains(sid));
  auto s = std::make_shared<Session>(io, this, sid, t, opt.max_queued_bytes, std::move(peer));
  sessions.emplace(sid, s);
  ++unjoined;
  arm_ping(*s, opt.ping_interval);
  s->connect_timer.expires_after(opt.connect_timeout);
  s->connect_timer.async_wait([w = std::weak_ptr<Session>(s)](const boost::system::error_code& ec) {
    if (ec) return;
    const auto s = w.lock();
    if (!s || !s->server || !s->open || s->ever_joined) return;
    s->server->close(*s, reason::transport_close, CloseMode::notify);
  });
  return s;
}

bool Server::Impl::may_open_session() const {
  return sessions.size() - lingering < opt.max_sessions && unjoined < opt.max_unjoined_sessions;
}

void Server::Impl::settle_unjoined(Session& s) {
  if (s.counted_unjoined && (s.ever_joined || !s.open)) {
    s.counted_unjoined = false;
    --unjoined;
  }
}

void Server::Impl::arm_ping(Session& s, std::chrono::milliseconds after) {
  s.ping_timer.expires_after(after);
  const auto it = sessions.find(s.sid);
  if (it == sessions.end()) return;
  s.ping_timer.async_wait([w = std::weak_ptr<Session>(it->second)](const boost::system::error_code& ec) {
    if (ec) return;
    const auto s = w.lock();
    if (!s || !s->server || !s->open) return;
    s->server->on_ping_timer(*s);
  });
}

void Server::Impl::use_eio3(Session& s, bool b64) {
  s.eio = 3;
  s.b64 = b64;
  // The client pings and the server answers; no ping for pingInterval + pingTimeout ends the
  // session (the timer finds a pong still "awaited").
  s.awaiting_pong = true;
  arm_ping(s, opt.ping_interval + opt.ping_timeout);
}

void Server::Impl::on_ping_timer(Session& s) {
  if (s.awaiting_pong) {
    close(s, reason::ping_timeout, CloseMode::error);
    return;
  }
  s.awaiting_pong = true;
  arm_ping(s, opt.ping_timeout);
  send(s, OutPacket(shared_packet('2')));
}

void Server::Impl::send(Session& s, OutPacket packet) {
  if (!s.open || s.failed) return;
  switch (s.queue.push(std::move(packet))) {
    case OutboundQueue::Push::overflow:
      fail_later(s, reason::transport_error);
      return;
    case OutboundQueue::Push::dropped:
      return;
    case OutboundQueue::Push::queued:
    case OutboundQueue::Push::replaced:
      break;
  }
  if (s.transport == Transport::polling) {
    if (s.get_held) s.poll_wake.cancel();
  } else if (s.writer_waiting) {
    s.ws_wake.cancel();
  }
}

void Server::Impl::send_text(Session& s, std::string text) {
  send(s, OutPacket(std::make_shared<const std::string>(std::move(text))));
}

void Server::Impl::fail_later(Session& s, std::string_view why) {
  if (s.failed) return;
  s.failed = true;
  const auto it = sessions.find(s.sid);
  if (it == sessions.end()) return;
  // Closed from the event loop, not from inside the emit that found the queue full.
  net::post(io, [w = std::weak_ptr<Session>(it->second), why] {
    const auto s = w.lock();
    if (s && s->server && s->open) s->server->close(*s, why, CloseMode::error);
  });
}

void Server::Impl::close(Session& s, std::string_view why, CloseMode mode, websocket::close_code code) {
  if (!s.open) return;
  const auto it = sessions.find(s.sid);
  const std::shared_ptr<Session> keep = it != sessions.end() ? it->second : nullptr;
  s.open = false;
  settle_unjoined(s);
  s.ping_timer.cancel();
  s.connect_timer.cancel();
  // Bounded like the sessions themselves: past it a closed session is forgotten at once (its
  // client then learns of the close from "Session ID unknown").
  const bool linger = keep && mode == CloseMode::notify && s.transport == Transport::polling &&
                      (!s.get_held || !s.queue.empty()) && lingering < opt.max_sessions;
  if (linger) {
    // What is still queued goes out first, then "1" on a poll of its own (the client handles
    // "1" at once but the packets before it a tick later, so one response must not carry both).
    // A client that never polls again is forgotten after a while.
    s.lingering = true;
    ++lingering;
    s.connect_timer.expires_after(kLinger);
    s.connect_timer.async_wait([w = std::weak_ptr<Session>(keep)](const boost::system::error_code& ec) {
      if (ec) return;
      if (const auto s = w.lock(); s && s->server) s->server->forget_lingering(*s);
    });
  } else if (it != sessions.end()) {
    sessions.erase(it);
  }
  leave(s, why);
  end_probe(s, websocket::close_code::normal);
  if (mode != CloseMode::notify) s.queue.clear();
  if (s.transport == Transport::polling) {
    if (s.get_held && !s.lingering) s.queue.push(OutPacket(shared_packet(mode == CloseMode::client ? '6' : '1')));
    s.poll_wake.cancel();
  } else if (s.ws) {
    if (mode == CloseMode::silent || !keep) {
      hard_close(*s.ws);
      if (s.writer_waiting) s.ws_wake.cancel();
      return;
    }
    // The writer sends what is left, "1" unless the client itself closed, then the Close frame.
    if (mode != CloseMode::client) s.queue.push(OutPacket(shared_packet('1')));
    s.ws_close_code = code;
    if (s.writer_waiting) s.ws_wake.cancel();
    // A client that does not read gets its socket closed anyway.
    s.ping_timer.expires_after(kCloseGrace);
    s.ping_timer.async_wait([w = std::weak_ptr<Session>(keep)](const boost::system::error_code& ec) {
      if (ec) return;
      if (const auto s = w.lock(); s && s->ws) hard_close(*s->ws);
    });
  }
}

void Server::Impl::end_probe(Session& s, websocket::close_code code) {
  if (!s.probe) return;
  auto probe = std::move(s.probe);
  s.probe.reset();
  if (s.upgrading) {
    s.upgrading = false;
    s.poll_wake.cancel();
  }
  net::co_spawn(io, close_websocket(std::move(probe), code), net::detached);
}

void Server::Impl::forget_lingering(Session& s) {
  if (!s.lingering) return;
  s.lingering = false;
  --lingering;
  s.connect_timer.cancel();
  if (const auto it = sessions.find(s.sid); it != sessions.end() && it->second.get() == &s) sessions.erase(it);
}

void Server::Impl::handle_packet(Session& s, EioType type, std::string_view data, bool binary) {
  if (binary) {
    on_binary(s, data);
    return;
  }
  switch (type) {
    case EioType::close:
      close(s, reason::transport_close, CloseMode::client);
      return;
    case EioType::pong:
      if (s.eio == 3) throw ProtocolError("pong from a v3 client");
      if (s.awaiting_pong) {
        s.awaiting_pong = false;
        arm_ping(s, opt.ping_interval);
      }
      return;
    case EioType::message:
      on_message(s, data);
      return;
    case EioType::upgrade:
    case EioType::noop:
      return;
    case EioType::ping:
      if (s.eio == 3) {
        arm_ping(s, opt.ping_interval + opt.ping_timeout);
        send(s, OutPacket(shared_packet('3')));
        return;
      }
      // A v4 client never pings an established session.
      throw ProtocolError("unexpected packet");
    case EioType::open:
      throw ProtocolError("unexpected packet");
  }
}

// ---- the HTTP entry points ----

namespace {
int hex_value(char h) {
  if (h >= '0' && h <= '9') return h - '0';
  if (h >= 'a' && h <= 'f') return h - 'a' + 10;
  if (h >= 'A' && h <= 'F') return h - 'A' + 10;
  return -1;
}
}  // namespace

std::string percent_decode(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]);
      const int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += (plus_is_space && s[i] == '+') ? ' ' : s[i];
  }
  return out;
}

bool is_socketio_path(const Server& server, std::string_view path) {
  std::string_view base = server.options().path;
  if (base.ends_with('/')) base.remove_suffix(1);
  if (path.ends_with('/')) path.remove_suffix(1);
  return path == base;
}

std::size_t max_request_body(const Server& server) { return server.options().max_payload; }

std::size_t Server::open_transports() const { return *impl_->open_transports; }

BodyReading::BodyReading(BodyReading&& other) noexcept
    : session_(std::move(other.session_)), overlap_(other.overlap_) {
  other.session_.reset();
}

BodyReading& BodyReading::operator=(BodyReading&& other) noexcept {
  if (this != &other) {
    finish();
    session_ = std::move(other.session_);
    other.session_.reset();
    overlap_ = other.overlap_;
  }
  return *this;
}

BodyReading::~BodyReading() { finish(); }

void BodyReading::finish() {
  if (const auto s = session_.lock()) s->post_reading = false;
  session_.reset();
}

void BodyReading::failed() {
  if (const auto s = session_.lock(); s && s->server && s->open) s->server->close(*s, reason::transport_error, CloseMode::error);
  finish();
}

BodyReading begin_body(Server& server, const http::request_header<>& header) {
  BodyReading reading;
  if (header.method() != http::verb::post) return reading;
  Server::Impl& impl = server.impl();
  const Query q = parse_query(header.target());
  if (!q.sid) return reading;
  const auto it = impl.sessions.find(*q.sid);
  if (it == impl.sessions.end() || !it->second->open || it->second->transport != Transport::polling) return reading;
  const std::shared_ptr<Session> s = it->second;
  if (s->post_reading) {
    // The packets of two POSTs would interleave: the session cannot go on.
    impl.close(*s, reason::transport_error, CloseMode::error);
    reading.overlap_ = true;
    return reading;
  }
  s->post_reading = true;
  reading.session_ = s;
  return reading;
}

bool names_polling_session(Server& server, std::string_view target) {
  const Query q = parse_query(target);
  if (!q.sid) return false;
  const auto& sessions = server.impl().sessions;
  const auto it = sessions.find(*q.sid);
  return it != sessions.end() && it->second->open && it->second->transport == Transport::polling;
}

net::awaitable<bool> serve_request(Server& server, beast::tcp_stream& stream, HttpRequest req) {
  Server::Impl& impl = server.impl();
  const bool upgrade = websocket::is_upgrade(req);
  const auto fail = [&](int code, std::string_view message) -> net::awaitable<bool> {
    if (upgrade) co_return co_await refuse_upgrade(stream, req, code, message);
    co_return co_await write_response(stream, error_response(req, code, message));
  };

  if (req.method() == http::verb::options && !req[http::field::access_control_request_method].empty())
    co_return co_await write_response(stream, preflight_response(req));

  const Query q = parse_query(req.target());
  if (!q.transport || (*q.transport != "polling" && *q.transport != "websocket"))
    co_return co_await fail(0, "Transport unknown");
  const bool want_ws = *q.transport == "websocket";

  if (q.sid) {
    const auto it = impl.sessions.find(*q.sid);
    if (it == impl.sessions.end()) co_return co_await fail(1, "Session ID unknown");
    const std::shared_ptr<Session> s = it->second;
    if (!s->open) {
      // Only the poll that tells a closed session's client about the close.
      if (s->lingering && !want_ws && req.method() == http::verb::get && q.eio == eio_param(*s) && !s->get_held)
        co_return co_await serve_poll(impl, stream, std::move(req), s);
      co_return co_await fail(1, "Session ID unknown");
    }
    const Transport requested = want_ws ? Transport::websocket : Transport::polling;
    if (requested != s->transport && !(want_ws && upgrade)) co_return co_await fail(3, "Bad request");
    if (q.eio != eio_param(*s)) co_return co_await fail(3, "Bad request");
    if (want_ws) {
      if (!upgrade) co_return co_await fail(3, "Bad request");
      co_return co_await serve_upgrade(impl, stream, std::move(req), s);
    }
    if (req.method() == http::verb::get) co_return co_await serve_poll(impl, stream, std::move(req), s);
    if (req.method() == http::verb::post) co_return co_await serve_post(impl, stream, std::move(req), s);
    co_return co_await fail(3, "Bad request");
  }

  if (req.method() != http::verb::get) co_return co_await fail(2, "Bad handshake method");
  if (want_ws && !upgrade) co_return co_await fail(3, "Bad request");
  if (q.eio != "4" && q.eio != "3") co_return co_await fail(5, "Unsupported protocol version");
  if (want_ws) co_return co_await serve_websocket_handshake(impl, stream, std::move(req));

  if (!impl.may_open_session()) co_return co_await refuse_busy(stream, req, false);
  const auto s = impl.create_session(Transport::polling, peer_address_of(stream));
  std::string open;
  if (q.eio == "3") {
    impl.use_eio3(*s, wants_b64(q));
    append_payload_packet_v3(open, "0" + handshake_json_v3(s->sid, true, impl.opt.ping_interval, impl.opt.ping_timeout),
                             false);
    // In "/" at once: the CONNECT reply waits for the next poll.
    impl.join(*s, Json::object());
  } else {
    open = "0" + handshake_json(s->sid, true, impl.opt.ping_interval, impl.opt.ping_timeout, impl.opt.max_payload);
  }
  Response res = make_response(req, http::status::ok, "text/plain; charset=UTF-8", std::move(open));
  res.set(http::field::cache_control, "no-store");
  co_return co_await write_response(stream, std::move(res));
}

net::awaitable<void> serve_oversize(Server& server, beast::tcp_stream& stream, const http::request_header<>& header) {
  Server::Impl& impl = server.impl();
  HttpRequest req{header};
  const Query q = parse_query(req.target());
  if (q.sid) {
    const auto it = impl.sessions.find(*q.sid);
    if (it != impl.sessions.end() && it->second->transport == Transport::polling)
      impl.close(*it->second, reason::transport_error, CloseMode::error);
  }
  Response res = error_response(req, 3, "Payload too large", http::status::payload_too_large);
  res.keep_alive(false);
  co_await write_response(stream, std::move(res));
}

net::awaitable<void> serve_overlap(Server&, beast::tcp_stream& stream, const http::request_header<>& header) {
  HttpRequest req{header};
  Response res = error_response(req, 3, "Bad request");
  res.keep_alive(false);
  co_await write_response(stream, std::move(res));
}

}  // namespace zs::socketio
