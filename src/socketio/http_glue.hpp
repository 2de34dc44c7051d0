// Where the HTTP server hands requests of the Socket.IO path over. Included only by .cpp files
// of src/socketio and src/web.
#pragma once

#include "socketio/server.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstddef>
#include <string_view>

namespace zs::socketio {

// %XX escapes decoded; '+' becomes a space in query values (plus_is_space), not in paths.
std::string percent_decode(std::string_view text, bool plus_is_space);

// The Socket.IO path, with or without its trailing slash.
bool is_socketio_path(const Server& server, std::string_view path);

// Largest request body the Socket.IO endpoint reads.
std::size_t max_request_body(const Server& server);

// Serves one request of the Socket.IO path on `stream`: answers it at once, holds it (a poll),
// or takes the connection over (a WebSocket; the function then returns when it ends).
// Returns true when the connection may carry another request.
boost::asio::awaitable<bool> serve_request(Server& server, boost::beast::tcp_stream& stream,
                                           boost::beast::http::request<boost::beast::http::string_body> request);

// A request whose body exceeded max_request_body(): 413, and its session is closed.
boost::asio::awaitable<void> serve_oversize(Server& server, boost::beast::tcp_stream& stream,
                                            const boost::beast::http::request_header<>& header);

}  // namespace zs::socketio
