// Which web pages may drive the server. A browser names the page behind a request in its Origin
// header (every WebSocket handshake, every POST, every cross-origin fetch); programs that are not
// browsers (the phone app, curl, the Node clients) send none. The server answers:
// - requests without an Origin header;
// - its own origin: the Origin's host and port are those of the request's Host (the dashboard
//   it serves at "/");
// - pages on this PC or the local network: an origin (of any scheme: an app's web view has
//   "capacitor://localhost") whose host is a loopback address
//   (127.0.0.0/8, ::1, "localhost" and names under it), a private one (10/8, 172.16/12,
//   192.168/16, 169.254/16, fc00::/7, fe80::/10, and those IPv4 ranges mapped into IPv6) or an
//   mDNS name ending in ".local" (the dashboard of another gaming PC);
// - the origins the user listed in config.json's "allowed_origins".
// Everything else is refused, "null" included: any page can give itself that opaque origin
// with a sandboxed frame, so accepting it would accept every page. It cannot be listed either.
//
// Pure text rules, no sockets: what a browser sends is an origin as the URL standard
// serialises it (lower case, punycode, no default port, IPv6 in brackets); anything else is
// malformed and refused.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zs::web {

enum class OriginVerdict {
  absent,   // no Origin header
  own,      // the server's own origin
  local,    // a loopback or private address, a .local or localhost name
  listed,   // in allowed_origins
  refused,  // another page, "null", or not an origin at all
};

constexpr bool origin_accepted(OriginVerdict v) { return v != OriginVerdict::refused; }

std::string_view to_string(OriginVerdict v);

// "scheme://host[:port]" with the scheme and host in lower case, a name's trailing dot and the
// scheme's default port (http 80, https 443, ws 80, wss 443) dropped; none when `text` is not
// such an origin (a path, user info, a query or fragment, an empty or out-of-range port, a
// non-ASCII host, an IP literal a browser would not write, "null").
std::optional<std::string> normalize_origin(std::string_view text);

// The verdict for a request whose Origin header is `origin` (none: the request had none), whose
// Host header is `host` (empty when it had none), against the `allowed` list (origins as a user
// writes them: each is normalised first, entries that are no origin count for nothing).
OriginVerdict classify_origin(std::optional<std::string_view> origin, std::string_view host,
                              std::span<const std::string> allowed);

// The allowed list of a server, normalised once.
class OriginPolicy {
 public:
  OriginPolicy() = default;
  explicit OriginPolicy(std::span<const std::string> allowed);

  OriginVerdict classify(std::optional<std::string_view> origin, std::string_view host) const {
    return classify_origin(origin, host, listed_);
  }
  // The entries taken, normalised, and those that are no origin (ignored).
  const std::vector<std::string>& listed() const { return listed_; }
  const std::vector<std::string>& ignored() const { return ignored_; }

 private:
  std::vector<std::string> listed_;
  std::vector<std::string> ignored_;
};

}  // namespace zs::web
