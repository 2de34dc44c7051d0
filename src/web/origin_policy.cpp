#include "web/origin_policy.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

namespace zs::web {
namespace {

enum class HostKind { name, ipv4, ipv6 };

// A host as the URL standard writes it: a name in lower case without a trailing dot, or an
// address (with its bytes).
struct Host {
  HostKind kind = HostKind::name;
  std::string text;  // the name; the dotted IPv4; the IPv6 text without brackets
  std::array<std::uint8_t, 16> bytes{};  // ipv4: the first four
};

struct Origin {
  std::string scheme;
  Host host;
  std::optional<std::uint16_t> port;  // as given
};

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  return lower(c) - 'a' + 10;
}

std::string lowered(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return std::nullopt;
}

// Dotted decimal as browsers write it: four parts, 0-255, no leading zeros.
std::optional<std::array<std::uint8_t, 4>> parse_ipv4(std::string_view s) {
  std::array<std::uint8_t, 4> out{};
  for (std::size_t part = 0; part < 4; ++part) {
    const auto dot = s.find('.');
    const std::string_view digits = s.substr(0, dot);
    if (digits.empty() || digits.size() > 3 || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
    unsigned value = 0;
    for (const char c : digits) {
      if (!is_digit(c)) return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 255) return std::nullopt;
    out[part] = static_cast<std::uint8_t>(value);
    if (part < 3) {
      if (dot == std::string_view::npos) return std::nullopt;
      s.remove_prefix(dot + 1);
    } else if (dot != std::string_view::npos) {
      return std::nullopt;
    }
  }
  return out;
}

// RFC 4291 text form: hex groups, at most one "::", an IPv4 tail; no zone.
std::optional<std::array<std::uint8_t, 16>> parse_ipv6(std::string_view s) {
  std::array<std::uint16_t, 8> groups{};
  std::size_t count = 0;
  std::optional<std::size_t> gap;  // groups before the "::"
  if (s.starts_with("::")) {
    gap = 0;
    s.remove_prefix(2);
  } else if (s.starts_with(':')) {
    return std::nullopt;
  }
  while (!s.empty()) {
    if (count == 8) return std::nullopt;
    const auto colon = s.find(':');
    const std::string_view piece = s.substr(0, colon);
    if (piece.find('.') != std::string_view::npos) {
      // The IPv4 tail: last, two groups.
      if (colon != std::string_view::npos || count > 6) return std::nullopt;
      const auto v4 = parse_ipv4(piece);
      if (!v4) return std::nullopt;
      groups[count++] = static_cast<std::uint16_t>((*v4)[0] << 8 | (*v4)[1]);
      groups[count++] = static_cast<std::uint16_t>((*v4)[2] << 8 | (*v4)[3]);
      s = {};
      break;
    }
    if (piece.empty() || piece.size() > 4) return std::nullopt;
    unsigned value = 0;
    for (const char c : piece) {
      if (!is_hex(c)) return std::nullopt;
      value = value * 16 + static_cast<unsigned>(hex_value(c));
    }
    groups[count++] = static_cast<std::uint16_t>(value);
    if (colon == std::string_view::npos) {
      s = {};
      break;
    }
    s.remove_prefix(colon + 1);
    if (s.starts_with(':')) {
      if (gap) return std::nullopt;
      gap = count;
      s.remove_prefix(1);
    } else if (s.empty()) {
      return std::nullopt;  // a trailing single ':'
    }
  }
  std::array<std::uint16_t, 8> full{};
  if (gap) {
    if (count == 8) return std::nullopt;  // "::" must stand for one group at least
    std::copy_n(groups.begin(), *gap, full.begin());
    std::copy(groups.begin() + static_cast<std::ptrdiff_t>(*gap), groups.begin() + static_cast<std::ptrdiff_t>(count),
              full.end() - static_cast<std::ptrdiff_t>(count - *gap));
  } else {
    if (count != 8) return std::nullopt;
    full = groups;
  }
  std::array<std::uint8_t, 16> out{};
  for (std::size_t i = 0; i < 8; ++i) {
    out[2 * i] = static_cast<std::uint8_t>(full[i] >> 8);
    out[2 * i + 1] = static_cast<std::uint8_t>(full[i] & 0xff);
  }
  return out;
}

// The URL standard's serialisation: lower-case hex, the first longest run of two or more zero
// groups as "::".
std::string ipv6_text(const std::array<std::uint8_t, 16>& b) {
  std::array<unsigned, 8> g{};
  for (std::size_t i = 0; i < 8; ++i) g[i] = static_cast<unsigned>(b[2 * i] << 8 | b[2 * i + 1]);
  std::size_t best = 8, best_len = 1;
  for (std::size_t i = 0; i < 8;) {
    if (g[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && g[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best) {
      out += "::";
      i += best_len - 1;
      continue;
    }
    if (!out.empty() && !out.ends_with(':')) out += ':';
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned d = (g[i] >> shift) & 0xf;
      if (d != 0 || started || shift == 0) {
        out += kHex[d];
        started = true;
      }
    }
  }
  return out;
}

// The URL standard reads a host whose last label is a number as an IPv4 address.
bool ends_in_number(std::string_view name) {
  const auto dot = name.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? name : name.substr(dot + 1);
  if (last.empty()) return false;
  if (std::all_of(last.begin(), last.end(), is_digit)) return true;
  return last.size() >= 2 && last[0] == '0' && lower(last[1]) == 'x' &&
         std::all_of(last.begin() + 2, last.end(), is_hex);
}

// A host between "//" (or the start of a Host header) and the port.
std::optional<Host> parse_host(std::string_view text) {
  Host host;
  if (text.starts_with('[')) {
    if (!text.ends_with(']') || text.size() < 3) return std::nullopt;
    const auto bytes = parse_ipv6(text.substr(1, text.size() - 2));
    if (!bytes) return std::nullopt;
    host.kind = HostKind::ipv6;
    host.bytes = *bytes;
    host.text = ipv6_text(*bytes);
    return host;
  }
  std::string name = lowered(text);
  if (name.ends_with('.')) name.pop_back();
  if (name.empty() || name.size() > 253) return std::nullopt;
  std::size_t label = 0;
  for (const char c : name) {
    if (c == '.') {
      if (label == 0) return std::nullopt;
      label = 0;
      continue;
    }
    if (!(is_alpha(c) || is_digit(c) || c == '-' || c == '_')) return std::nullopt;
    if (++label > 63) return std::nullopt;
  }
  if (label == 0) return std::nullopt;
  if (ends_in_number(name)) {
    const auto v4 = parse_ipv4(name);
    if (!v4) return std::nullopt;
    host.kind = HostKind::ipv4;
    std::copy(v4->begin(), v4->end(), host.bytes.begin());
  }
  host.text = std::move(name);
  return host;
}

std::optional<std::uint16_t> parse_port(std::string_view digits) {
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (const char c : digits) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// "host[:port]" (a Host header, or what follows "scheme://").
bool split_authority(std::string_view text, std::optional<Host>& host, std::optional<std::uint16_t>& port) {
  for (const char c : text) {
    // No user info, path, query, fragment, escapes, white space or bytes beyond ASCII.
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f) return false;
    if (c == '@' || c == '/' || c == '\\' || c == '?' || c == '#' || c == '%') return false;
  }
  std::string_view host_text = text;
  std::optional<std::string_view> port_text;
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    if (close == std::string_view::npos) return false;
    host_text = text.substr(0, close + 1);
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return false;
      port_text = rest.substr(1);
    }
  } else {
    const auto colon = text.find(':');
    if (colon != std::string_view::npos) {
      host_text = text.substr(0, colon);
      port_text = text.substr(colon + 1);
    }
  }
  host = parse_host(host_text);
  if (!host) return false;
  if (port_text) {
    port = parse_port(*port_text);
    if (!port) return false;
  }
  return true;
}

std::optional<Origin> parse_origin(std::string_view text) {
  const auto sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  const std::string_view scheme = text.substr(0, sep);
  if (!is_alpha(scheme[0])) return std::nullopt;
  for (const char c : scheme)
    if (!(is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) return std::nullopt;
  Origin origin;
  origin.scheme = lowered(scheme);
  std::optional<Host> host;
  if (!split_authority(text.substr(sep + 3), host, origin.port)) return std::nullopt;
  origin.host = std::move(*host);
  return origin;
}

std::string serialize(const Origin& o) {
  std::string out = o.scheme;
  out += "://";
  if (o.host.kind == HostKind::ipv6) {
    out += '[';
    out += o.host.text;
    out += ']';
  } else {
    out += o.host.text;
  }
  if (o.port && o.port != default_port(o.scheme)) {
    out += ':';
    out += std::to_string(*o.port);
  }
  return out;
}

bool private_ipv4(const std::uint8_t* a) {
  return a[0] == 127 ||                             // loopback
         a[0] == 10 ||                              // RFC 1918
         (a[0] == 172 && (a[1] & 0xf0) == 16) ||    // RFC 1918, 172.16/12
         (a[0] == 192 && a[1] == 168) ||            // RFC 1918
         (a[0] == 169 && a[1] == 254);              // link-local
}

bool private_ipv6(const std::array<std::uint8_t, 16>& b) {
  static constexpr std::array<std::uint8_t, 16> kLoopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (b == kLoopback) return true;
  if ((b[0] & 0xfe) == 0xfc) return true;                  // unique local, fc00::/7
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return true;  // link-local, fe80::/10
  // An IPv4 address mapped into IPv6 (::ffff:a.b.c.d).
  const bool mapped = std::all_of(b.begin(), b.begin() + 10, [](std::uint8_t x) { return x == 0; }) &&
                      b[10] == 0xff && b[11] == 0xff;
  return mapped && private_ipv4(b.data() + 12);
}

bool local_host(const Host& h) {
  switch (h.kind) {
    case HostKind::ipv4: return private_ipv4(h.bytes.data());
    case HostKind::ipv6: return private_ipv6(h.bytes);
    case HostKind::name:
      // "localhost" and the names under it are this machine's alone; ".local" names are mDNS
      // names of the local link.
      return h.text == "localhost" || h.text.ends_with(".localhost") || h.text.ends_with(".local");
  }
  return false;
}

// An allowed_origins entry: an origin, a trailing slash forgiven (an address copied from the
// browser's bar has one).
std::optional<std::string> listed_form(std::string_view entry) {
  if (entry.ends_with('/') && !entry.ends_with("//")) entry.remove_suffix(1);
  return normalize_origin(entry);
}

bool same_host(const Host& a, const Host& b) {
  if (a.kind != b.kind) return false;
  return a.kind == HostKind::name ? a.text == b.text : a.bytes == b.bytes;
}

}  // namespace

std::string_view to_string(OriginVerdict v) {
  switch (v) {
    case OriginVerdict::absent: return "absent";
    case OriginVerdict::own: return "own";
    case OriginVerdict::local: return "local";
    case OriginVerdict::listed: return "listed";
    case OriginVerdict::refused: return "refused";
  }
  return "refused";
}

std::optional<std::string> normalize_origin(std::string_view text) {
  const auto origin = parse_origin(text);
  if (!origin) return std::nullopt;
  return serialize(*origin);
}

OriginVerdict classify_origin(std::optional<std::string_view> origin_text, std::string_view host_text,
                              std::span<const std::string> allowed) {
  if (!origin_text) return OriginVerdict::absent;
  // No browser sends an empty Origin; a client library that does is no page.
  if (origin_text->find_first_not_of(" \t") == std::string_view::npos) return OriginVerdict::absent;
  const auto origin = parse_origin(*origin_text);
  if (!origin) return OriginVerdict::refused;  // "null" too

  std::optional<Host> host;
  std::optional<std::uint16_t> host_port;
  if (!host_text.empty() && split_authority(host_text, host, host_port)) {
    const auto want = host_port ? host_port : default_port(origin->scheme);
    const auto have = origin->port ? origin->port : default_port(origin->scheme);
    if (same_host(origin->host, *host) && want && want == have) return OriginVerdict::own;
  }
  // Whatever the scheme: a page of the web always has an http or https origin (or "null"); other
  // schemes come from installed software, such as an app's web view ("capacitor://localhost").
  if (local_host(origin->host)) return OriginVerdict::local;
  const std::string text = serialize(*origin);
  for (const auto& entry : allowed) {
    if (listed_form(entry) == text) return OriginVerdict::listed;
  }
  return OriginVerdict::refused;
}

OriginPolicy::OriginPolicy(std::span<const std::string> allowed) {
  for (const auto& entry : allowed) {
    if (auto normalized = listed_form(entry)) {
      if (std::find(listed_.begin(), listed_.end(), *normalized) == listed_.end()) listed_.push_back(std::move(*normalized));
    } else {
      ignored_.push_back(entry);
    }
  }
}

}  // namespace zs::web
