// The HTTP server: one acceptor on the server thread's event loop. Requests under the
// Socket.IO path go to the Socket.IO server; every other request goes to the application,
// a plain request -> response function.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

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
};

struct HttpResponse {
  int status = 200;
  std::map<std::string, std::string> headers;  // e.g. {"Content-Type", "application/json"}
  std::string body;
  // When set, the answer's body is this file instead of `body`, streamed in bounded chunks; the
  // Content-Length is the file's size. A file that cannot be opened answers 500.
  std::filesystem::path file;
};

using HttpApp = std::function<HttpResponse(const HttpRequest&)>;

class HttpServer {
 public:
  HttpServer(boost::asio::io_context& io, socketio::Server& sio, HttpApp app);
  ~HttpServer();

  // Binds and starts accepting; throws std::system_error (with the call that failed) when the
  // address cannot be bound. Port 0 picks a free port; port() tells which.
  void listen(const std::string& host, std::uint16_t port);
  std::uint16_t port() const;
  // Stops accepting and closes open connections.
  void stop();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace zs::web
