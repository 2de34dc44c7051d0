// The HTTP server: one acceptor on the server thread's event loop. Requests under the
// Socket.IO path go to the Socket.IO server; every other request goes to the application,
// a plain request -> response function whose answer may come later (DeferredResponse).
#pragma once

#include "web/origin_policy.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace boost::asio {
class io_context;
}
namespace zs::socketio {
class Server;
}

namespace zs::web {

struct HttpRequest {
  std::string method;   // "GET", "POST", ...
  std::string target;   // path and query as sent
  std::string path;     // decoded path without the query
  std::string query;    // raw query text after '?'
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
  std::string peer;  // the connection's peer address ("127.0.0.1"; IPv4 in its own form); may be empty
};

class DeferredResponse;

// What HttpServer::listen throws: the step that failed, for the host and port it was given.
class ListenError : public std::system_error {
 public:
  enum class Step { address, socket, options, bind, listen };
  ListenError(std::error_code code, Step step, std::string host, std::uint16_t port, const std::string& what)
      : std::system_error(code, what), step(step), host(std::move(host)), port(port) {}

  Step step;
  std::string host;
  std::uint16_t port;
};

struct HttpResponse {
  int status = 200;
  std::map<std::string, std::string> headers;  // e.g. {"Content-Type", "application/json"}
  std::string body;
  // When set, the answer's body is this file instead of `body`, streamed in bounded chunks; the
  // Content-Length is the file's size. A file that cannot be opened answers 500.
  std::filesystem::path file;
  // When set, the answer is not this one but the one the application completes later (its
  // other members are not used).
  std::shared_ptr<DeferredResponse> deferred;
};

// An answer that the application gives after it has returned, for work that waits elsewhere (a
// disk write on the worker pool). The application keeps it and calls complete() once, on the
// io_context thread; the connection waits for it (an answer that does not come within 30 s is a
// 500).
class DeferredResponse {
 public:
  void complete(HttpResponse response);
  bool ready() const { return result_.has_value(); }
  HttpResponse take();
  // The server's side: `wake` runs once, when complete() is called. An empty function forgets
  // an earlier one.
  void on_ready(std::function<void()> wake);

 private:
  std::optional<HttpResponse> result_;
  std::function<void()> wake_;
};

using HttpApp = std::function<HttpResponse(const HttpRequest&)>;

struct HttpLimits {
  // Open connections at most; 0 takes connection_bound() of the process's descriptor limit.
  // At the bound, a new connection takes the place of the longest idle one that carries no
  // Socket.IO session, or is closed at once when there is none.
  std::size_t max_connections = 0;
  // Quiet time allowed before a request on a connection that carries no Socket.IO session (one
  // that does may wait the heartbeat period and a margin between its requests).
  std::chrono::milliseconds idle_timeout{5000};
  // Open connections of one peer address at most (the full address, IPv4 or IPv6); one more
  // from it is closed at once, whatever room the others leave.
  std::size_t max_connections_per_address = 128;
  // A request's header must be in this long after its first byte came. Its body has as long
  // again from the end of the header, plus one second for every `min_body_rate` bytes that have
  // come in: a slow but steady upload goes on, a trickle is cut off.
  std::chrono::milliseconds request_timeout{10000};
  std::size_t min_body_rate = 4096;
};

// Connections a process may keep open under `descriptor_limit` (no value: no such limit),
// leaving descriptors for files, pipes and child processes.
std::size_t connection_bound(std::optional<std::size_t> descriptor_limit);

class HttpServer {
 public:
  HttpServer(boost::asio::io_context& io, socketio::Server& sio, HttpApp app, HttpLimits limits = {});
  ~HttpServer();

  // Binds and starts accepting; throws ListenError (with the call that failed) when the
  // address cannot be bound. Port 0 picks a free port; port() tells which.
  void listen(const std::string& host, std::uint16_t port);
  std::uint16_t port() const;
  // Stops accepting and closes open connections.
  void stop();
  // Stops accepting and ends the sessions in order: WebSocket clients get "1" and a Close
  // frame, a held poll its "1"; then closes every connection. `done` runs on the event loop
  // once that is out, at the latest after a short grace.
  void shutdown(std::function<void()> done);
  // Which pages may use the server (web/origin_policy.hpp): a request whose Origin it refuses,
  // a preflight and a WebSocket handshake included, is answered 403 before anything else
  // reads it. By default nothing beyond the pages that are always accepted is listed.
  void set_origin_policy(OriginPolicy policy);
  // Connections open now, and the most that may be.
  std::size_t connection_count() const;
  std::size_t max_connections() const;
  // Connections open now from one peer address.
  std::size_t connection_count(const std::string& address) const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace zs::web
