// Internals of the Socket.IO server: sessions, transports, heartbeat and the namespace socket.
// Included only by .cpp files of src/socketio (it pulls in Beast).
#pragma once

#include "socketio/outbound_queue.hpp"
#include "socketio/server.hpp"
#include "socketio/socket_io_packet.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zs::socketio {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

using WsStream = websocket::stream<beast::tcp_stream>;
using HttpRequest = http::request<http::string_body>;

enum class Transport { polling, websocket };

// How a session ends for the client.
enum class CloseMode {
  silent,  // the transport failed or is gone: nothing more is sent
  client,  // the client sent "1": a held poll ends with "6", a WebSocket gets its Close frame
  error,   // the server ends it for a fault (protocol error, ping timeout, full queue): what is
           // queued is dropped, "1" goes out, then a WebSocket's Close frame
  notify,  // the server ends it in order: what is queued goes out, then "1" and the Close frame
};

struct Session {
  Session(net::io_context& io, Server::Impl* owner, std::string id, Transport t, std::size_t max_queued,
          std::string peer_address);

  Server::Impl* server;  // null once the server is gone
  std::string sid;
  // The address the handshake came from ("127.0.0.1", "192.168.1.20", "fe80::1"; an IPv4 peer
  // on an IPv6 socket in its IPv4 form), or empty when it could not be read.
  std::string peer;
  Transport transport;
  // Engine.IO revision: 4, or 3 (clients of Socket.IO 2.x: length-framed polling bodies, pings
  // from the client, in "/" from the start). b64: the v3 client takes no binary bodies or frames.
  int eio = 4;
  bool b64 = false;
  bool open = true;
  bool failed = false;
  // Closed by the server while no poll was held: kept for the next GET, which gets "1".
  bool lingering = false;  // a close is pending (queue overflow); nothing more is queued
  OutboundQueue queue;

  // Long-polling: at most one GET held; woken by cancelling poll_wake.
  bool get_held = false;
  net::steady_timer poll_wake;

  // WebSocket: the current transport and the writer's wake-up.
  std::shared_ptr<WsStream> ws;
  bool writer_waiting = false;
  // Once the session is closed and the queue is out: the Close frame's code, or none to drop
  // the connection without one.
  std::optional<websocket::close_code> ws_close_code;
  net::steady_timer ws_wake;
  // Upgrade in progress: the probe socket, and whether "3probe" went out.
  std::shared_ptr<WsStream> probe;
  bool upgrading = false;
  // A POST body is being read (a second POST meanwhile is an overlap).
  bool post_reading = false;
  // Counted in Impl::unjoined until it first joins (a v3 session at its handshake) or closes.
  bool counted_unjoined = true;
  std::chrono::steady_clock::time_point created = std::chrono::steady_clock::now();

  // Heartbeat: one one-shot timer, either until the next ping or until the pong is due.
  net::steady_timer ping_timer;
  bool awaiting_pong = false;
  net::steady_timer connect_timer;

  // The namespace socket of "/".
  bool joined = false;
  bool ever_joined = false;
  std::string sio_sid;
  std::uint64_t join_gen = 0;
  // A binary packet waiting for its attachments: its text (decoded again once they are all in),
  // how many it announced and those in so far. `binary_bytes`, the text and the attachments
  // together, counts in Impl::pending_binary_bytes; binary_timer ends the session when the
  // packet is still incomplete at its expiry.
  std::optional<std::string> pending_binary;
  std::size_t attachments_awaited = 0;
  std::vector<std::string> attachments;
  std::size_t binary_bytes = 0;
  net::steady_timer binary_timer;
};

struct Server::Impl {
  Impl(net::io_context& io, Options options);
  ~Impl();

  net::io_context& io;
  Options opt;
  ConnectHandler connect_handler;
  DisconnectHandler disconnect_handler;
  std::unordered_map<std::string, EventHandler> sync_handlers;
  std::unordered_map<std::string, ArgsEventHandler> args_handlers;
  std::unordered_map<std::string, AsyncEventHandler> async_handlers;

  std::unordered_map<std::string, std::shared_ptr<Session>> sessions;  // by Engine.IO sid
  std::unordered_map<std::string, std::weak_ptr<Session>> sockets;     // by Socket.IO sid, joined only
  std::size_t lingering = 0;
  std::size_t unjoined = 0;         // open sessions that never joined the namespace
  std::size_t pending_binary_bytes = 0;  // Session::binary_bytes of every session
  // The same counts per peer address (Session::peer); an address leaves when both are 0.
  struct PeerSessions {
    std::size_t open = 0;
    std::size_t unjoined = 0;
  };
  std::unordered_map<std::string, PeerSessions> peers;
  // Handshake buckets per peer address; one that has filled up again is dropped.
  struct HandshakeBucket {
    double tokens = 0;
    std::chrono::steady_clock::time_point at;
  };
  std::unordered_map<std::string, HandshakeBucket> handshake_buckets;
  std::chrono::steady_clock::time_point buckets_swept;
  // WebSocket writers and held polls; shared with them, since they may outlive the server.
  std::shared_ptr<std::size_t> open_transports = std::make_shared<std::size_t>(0);

  // Room for one more session from `peer` under the bounds of the options.
  bool may_open_session(const std::string& peer) const;
  // The same, where a full server makes room for an address that holds fewer sessions than
  // another: that other address's oldest session (waiting or not, as the full bound counts)
  // is closed.
  bool admit_session(const std::string& peer);
  // Takes one handshake from `peer`'s bucket; false when it is empty.
  bool take_handshake(const std::string& peer);

  // Engine.IO
  std::shared_ptr<Session> create_session(Transport t, std::string peer);
  void send(Session& s, OutPacket packet);
  void send_text(Session& s, std::string text);
  // `code` is the WebSocket Close frame's, for the modes that send one.
  void close(Session& s, std::string_view reason, CloseMode mode,
             websocket::close_code code = websocket::close_code::normal);
  void settle_unjoined(Session& s);
  // Once `s` has closed: it leaves the open sessions of its peer address.
  void release_peer(Session& s);
  // Ends the upgrade probe of `s`, if any, with a Close frame.
  void end_probe(Session& s, websocket::close_code code);
  void fail_later(Session& s, std::string_view reason);
  void forget_lingering(Session& s);
  // One incoming Engine.IO packet of an open session; throws ProtocolError.
  void handle_packet(Session& s, EioType type, std::string_view data, bool binary);
  void arm_ping(Session& s, std::chrono::milliseconds after);
  // Makes a new session speak Engine.IO v3.
  void use_eio3(Session& s, bool b64);
  void on_ping_timer(Session& s);

  // Socket.IO
  void on_message(Session& s, std::string_view text);
  void on_binary(Session& s, std::string_view bytes);
  void join(Session& s, Json auth);
  void leave(Session& s, std::string_view reason);
  void dispatch(Session& s, SioPacket packet);
  // Counts `bytes` more for the binary packet `s` waits on; throws ProtocolError past the
  // session's or the server's bound.
  void hold_binary_bytes(Session& s, std::size_t bytes);
  // Forgets the binary packet `s` waits on, if any, and what it held.
  void drop_pending_binary(Session& s);
  // Ends `s` when the binary packet it just announced is not complete in time.
  void arm_binary_timer(Session& s);
};

// Disconnect reasons handed to the disconnect handler.
namespace reason {
inline constexpr std::string_view client_disconnect = "client namespace disconnect";
inline constexpr std::string_view transport_close = "transport close";
inline constexpr std::string_view transport_error = "transport error";
inline constexpr std::string_view ping_timeout = "ping timeout";
inline constexpr std::string_view parse_error = "parse error";
inline constexpr std::string_view server_disconnect = "server namespace disconnect";
inline constexpr std::string_view server_shutdown = "server shutting down";
}  // namespace reason

}  // namespace zs::socketio
