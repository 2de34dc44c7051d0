// Socket.IO v5 over Engine.IO v4 (long-polling, WebSocket, upgrade), default namespace only;
// older clients speak Socket.IO v4 over Engine.IO v3 and are served the same way.
// Knows nothing of the hub: it accepts sessions, dispatches events to handlers and sends.
// Every member is called on the thread that runs the io_context.
#pragma once

#include "json/json.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace boost::asio {
class io_context;
}

namespace zs::socketio {

struct Options {
  std::chrono::milliseconds ping_interval{25000};
  std::chrono::milliseconds ping_timeout{20000};
  std::size_t max_payload = 1'000'000;
  std::chrono::milliseconds upgrade_timeout{10000};
  // A session that has not joined the namespace by then is closed (clients of Socket.IO 4 send
  // their CONNECT with the handshake's answer, those of 2.x join at the handshake).
  std::chrono::milliseconds connect_timeout{10000};
  // Bytes that may wait in one session's queue; past it the session is dropped. A queued
  // volatile packet is replaced by a newer one of the same event instead of adding to it.
  std::size_t max_queued_bytes = 512 * 1024;
  // Open sessions at most, and of them at most this many that have not joined the namespace
  // yet; a handshake beyond either is refused with 503.
  std::size_t max_sessions = 4096;
  std::size_t max_unjoined_sessions = 256;
  // A binary packet waits for its attachments: the packet and the attachments in so far may
  // hold max_payload bytes per session, and this many in all sessions together. A session that
  // would pass either bound, or whose packet is still incomplete after binary_packet_timeout,
  // is closed as for a protocol error.
  std::size_t max_pending_binary_bytes = 32 * 1024 * 1024;
  std::chrono::milliseconds binary_packet_timeout{10000};
  // The same two bounds for the sessions of one peer address (the full address, IPv4 or IPv6),
  // so that one host or one web page cannot take the room of the others.
  std::size_t max_sessions_per_address = 64;
  std::size_t max_unjoined_per_address = 32;
  // Handshakes one peer address may make: a bucket of `handshake_burst` that refills at
  // `handshakes_per_second`; a handshake that finds it empty is refused with 503.
  double handshakes_per_second = 20;
  double handshake_burst = 20;
  std::string path = "/socket.io/";
};

class Server {
 public:
  // sid is the Socket.IO id of the namespace socket (never the Engine.IO session id).
  using ConnectHandler = std::function<void(const std::string& sid, const Json& auth)>;
  using DisconnectHandler = std::function<void(const std::string& sid, std::string_view reason)>;
  // Handlers receive `args` as the array of the event's arguments after its name.
  // The handler's result becomes the acknowledgement: a value -> [value], none -> [].
  using EventHandler = std::function<std::optional<Json>(const std::string& sid, const Json& args)>;
  // For handlers that wait: call `ack` once, later, on the io_context thread.
  using Ack = std::function<void(std::optional<Json>)>;
  using AsyncEventHandler = std::function<void(const std::string& sid, const Json& args, Ack ack)>;
  // The result array is the acknowledgement's argument list as it is ([] for none).
  using ArgsEventHandler = std::function<Json(const std::string& sid, const Json& args)>;

  Server(boost::asio::io_context& io, Options options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  void on_connect(ConnectHandler handler);
  void on_disconnect(DisconnectHandler handler);
  void on_event(std::string name, EventHandler handler);
  void on_event_async(std::string name, AsyncEventHandler handler);
  void on_event_args(std::string name, ArgsEventHandler handler);

  // To every session that has joined the namespace; the packet is encoded once.
  void emit(std::string_view event, const Json& data, bool is_volatile = false);
  // To one namespace socket; unknown sids are ignored.
  void emit_to(const std::string& sid, std::string_view event, const Json& data);
  // To one namespace socket, with the elements of `args` (an array) as the event's arguments.
  void emit_args_to(const std::string& sid, std::string_view event, const Json& args);

  // Server-side leave: sends the namespace DISCONNECT, then closes that client's session.
  void disconnect(const std::string& sid);

  // The address the namespace socket's session came from (see Session::peer); empty for an
  // unknown sid.
  std::string peer_address(const std::string& sid) const;

  // Open Engine.IO sessions (joined or still waiting for their CONNECT).
  std::size_t session_count() const;
  // Bytes held for binary packets still waiting for attachments, all sessions together.
  std::size_t pending_binary_bytes() const;
  // Of them, those of one peer address, and of those the ones still waiting for their CONNECT.
  std::size_t session_count(const std::string& address) const;
  std::size_t unjoined_count(const std::string& address) const;
  // Peer addresses with open sessions (every address with a count, none left over).
  std::size_t address_count() const;
  const Options& options() const;
  // Closes every session (server shutdown).
  void close_all();
  // WebSocket transports and held polls still sending their last packets (after close_all,
  // they end within a short grace).
  std::size_t open_transports() const;

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zs::socketio
