// How a request's body is delimited, checked before the body is read. The server reads bodies
// by Content-Length or by the chunked coding and by nothing else, so a request whose framing
// could be read two ways (by a proxy in front and by this server) is refused rather than guessed:
// - Transfer-Encoding together with Content-Length: 400;
// - Transfer-Encoding on an HTTP/1.0 request: 400;
// - Transfer-Encoding whose codings (all its field lines taken as one comma-separated list,
//   white space around the items and empty items ignored) do not end in exactly one "chunked"
//   (case-insensitive), or hold an item that is not a plain token (a parameter, a quote): 400;
// - codings before a final "chunked" (gzip, deflate, ...): 501, the server decodes none of them.
// Every refusal closes the connection: what follows the header cannot be told apart from a
// next request.
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/system/error_code.hpp>

#include <optional>

namespace zs::web {

// The status that refuses the request's framing, or none when its body can be read as declared.
std::optional<int> framing_refusal(const boost::beast::http::request_header<>& header);

// True when the parser's error says the request is malformed (a 400), not that the connection
// ended, timed out or went past a limit.
bool malformed_request(const boost::system::error_code& ec);

}  // namespace zs::web
