// Where the HTTP server hands requests of the Socket.IO path over. Included only by .cpp files
// of src/socketio and src/web.
#pragma once

#include "socketio/server.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace zs::socketio {

struct Session;

// %XX escapes decoded; '+' becomes a space in query values (plus_is_space), not in paths.
std::string percent_decode(std::string_view text, bool plus_is_space);

// The address text of a connection's peer ("127.0.0.1", "fe80::1"; an IPv4 peer of an IPv6
// socket in its IPv4 form), or empty when it cannot be read: what the bounds per address count.
std::string peer_address(const boost::asio::ip::tcp::socket& socket);

// The Socket.IO path, with or without its trailing slash.
bool is_socketio_path(const Server& server, std::string_view path);

// Largest request body the Socket.IO endpoint reads.
std::size_t max_request_body(const Server& server);

// The POST of a polling session while its body is read: a session reads one POST at a time.
class BodyReading {
 public:
  BodyReading() = default;
  BodyReading(BodyReading&& other) noexcept;
  BodyReading& operator=(BodyReading&& other) noexcept;
  BodyReading(const BodyReading&) = delete;
  BodyReading& operator=(const BodyReading&) = delete;
  ~BodyReading();

  // A second POST while the session still reads one: the session is closed, and the request
  // is answered by serve_overlap instead of being read.
  bool overlaps() const { return overlap_; }
  // The body never came in whole (the connection ended, timed out or broke the framing): the
  // session is closed, since the packets it carried are lost.
  void failed();
  // The body is in; the session may read its next POST.
  void finish();

 private:
  friend BodyReading begin_body(Server&, const boost::beast::http::request_header<>&);
  std::weak_ptr<Session> session_;
  bool overlap_ = false;
};

// Once the header of a request for the Socket.IO path is in, before its body is read.
BodyReading begin_body(Server& server, const boost::beast::http::request_header<>& header);

// Serves one request of the Socket.IO path on `stream`: answers it at once, holds it (a poll),
// or takes the connection over (a WebSocket; the function then returns when it ends).
// Returns true when the connection may carry another request.
boost::asio::awaitable<bool> serve_request(Server& server, boost::beast::tcp_stream& stream,
                                           boost::beast::http::request<boost::beast::http::string_body> request);

// A request whose body exceeded max_request_body(): 413, and its session is closed.
boost::asio::awaitable<void> serve_oversize(Server& server, boost::beast::tcp_stream& stream,
                                            const boost::beast::http::request_header<>& header);

// A POST that overlaps another of its session (see BodyReading): 400. The connection must end
// afterwards, its body unread.
boost::asio::awaitable<void> serve_overlap(Server& server, boost::beast::tcp_stream& stream,
                                           const boost::beast::http::request_header<>& header);

// True when `target` names an open polling session: its connection carries that session's
// requests, which may be a heartbeat period apart.
bool names_polling_session(Server& server, std::string_view target);

}  // namespace zs::socketio
