#include "web/panel_host.hpp"

#include "platform/panel_window.hpp"
#include "platform/random_bytes.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <stdexcept>

namespace zs::web {
namespace {

// A missing header and an empty one both come back as an empty view. The view points into the
// request's map, so the request must outlive it.
std::string_view header(const PanelRequest& request, std::string_view name) {
  auto it = request.headers.find(std::string(name));
  return it == request.headers.end() ? std::string_view() : std::string_view(it->second);
}

PanelDecision refuse(int status, std::string reason) {
  PanelDecision d;
  d.route = PanelRoute::refused;
  d.status = status;
  d.reason = std::move(reason);
  return d;
}

// The drag method is tested apart because it is accepted in addition to the names in
// BRIDGE_METHODS.
bool is_bridge_method(std::string_view name) {
  if (name == platform::WINDOW_DRAG_METHOD) return true;
  return std::find(platform::BRIDGE_METHODS.begin(), platform::BRIDGE_METHODS.end(), name) !=
         platform::BRIDGE_METHODS.end();
}

// The media type of a Content-Type value, lower-cased, without parameters.
std::string media_type(std::string_view value) {
  // Without a semicolon the position is npos and substr keeps the whole value. "Application/JSON ;
  // charset=utf-8" is cut to "Application/JSON ", trimmed, and ends as "application/json".
  const auto semicolon = value.find(';');
  std::string_view type = value.substr(0, semicolon);
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  std::string out(type);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

void add_common_headers(PanelAnswer& answer) {
  answer.headers.emplace_back("Cache-Control", "no-store");
  answer.headers.emplace_back("X-Content-Type-Options", "nosniff");
  answer.headers.emplace_back("Referrer-Policy", "no-referrer");
  answer.headers.emplace_back("X-Frame-Options", "DENY");
}

}  // namespace

std::string new_panel_secret() {
  std::array<std::uint8_t, PANEL_SECRET_BYTES> bytes{};
  platform::fill_random_bytes(bytes);
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    // High half first, so byte 0x3f becomes "3f" and a zero byte still takes two digits, which
    // keeps the length constant.
    out += digits[b >> 4];
    out += digits[b & 0x0f];
  }
  return out;
}

bool same_secret(std::string_view a, std::string_view b) {
  // The length of the secret is no secret; its content is compared without an early exit.
  if (a.size() != b.size()) return false;
  unsigned difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // XOR leaves a set bit wherever two bytes differ and OR keeps it, so one mismatch anywhere
    // makes the final value nonzero.
    difference |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
  }
  return difference == 0;
}

BridgeCall decode_bridge_call(std::string_view body) {
  Json value;
  try {
    value = json::parse(body);
  } catch (const std::exception&) {
    throw std::invalid_argument("the call is not JSON");
  }
  if (!value.is_object()) throw std::invalid_argument("the call is not an object");
  auto method = value.find("method");
  // The order matters: the iterator is checked before it is dereferenced, and the type before
  // get_ref reads the value as a string.
  if (method == value.end() || !method->is_string() || method->get_ref<const std::string&>().empty()) {
    throw std::invalid_argument("the call has no method name");
  }
  BridgeCall call;
  call.method = method->get<std::string>();
  // A null args counts as missing, and both leave the empty array that BridgeCall starts with.
  if (auto args = value.find("args"); args != value.end() && !args->is_null()) {
    if (!args->is_array()) throw std::invalid_argument("the call's args is not an array");
    call.args = *args;
  }
  return call;
}

std::string page_file_from_url(std::string_view url) {
  constexpr std::string_view prefix = "file:///";
  if (url.substr(0, prefix.size()) != prefix || url.size() == prefix.size()) {
    throw std::invalid_argument("not a file:/// address");
  }
  const std::string_view rest = url.substr(prefix.size());
  // A drive letter: a Windows path as it stands; anything else was an absolute POSIX path.
  const bool drive = rest.size() >= 2 && std::isalpha(static_cast<unsigned char>(rest[0])) != 0 && rest[1] == ':';
  if (drive) return std::string(rest);
  // Appended, not inserted at the front: GCC 12 takes such an insert for an overlapping copy (-Wrestrict).
  std::string path;
  path.reserve(1 + rest.size());
  path += '/';
  path += rest;
  return path;
}

PanelHostRules::PanelHostRules(std::string secret, std::uint16_t port, std::string page_ticket)
    : secret_(std::move(secret)),
      host_(std::string(PANEL_HOST_ADDRESS) + ":" + std::to_string(port)),
      origin_("http://" + host_),
      page_ticket_(std::move(page_ticket)) {
  if (secret_.size() < 32) throw std::invalid_argument("the panel secret is too short");
  if (page_ticket_.size() < 32) throw std::invalid_argument("the panel page ticket is too short");
}

std::string PanelHostRules::window_address(std::string token) {
  if (token.size() < 32) throw std::invalid_argument("the panel token is too short");
  token_ = std::move(token);
  return origin_ + "/?" + std::string(PANEL_TOKEN_PARAMETER) + "=" + token_;
}

namespace {

// Whether `query` names `name` at least once and every value of it is `expected` (a non-empty
// text), compared in constant time.
bool every_value_is(std::string_view query, std::string_view name, std::string_view expected) {
  if (expected.empty()) return false;
  bool found = false;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view part = query.substr(0, amp);
    const auto eq = part.find('=');
    if (eq != std::string_view::npos && part.substr(0, eq) == name) {
      if (!same_secret(part.substr(eq + 1), expected)) return false;
      found = true;
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return found;
}

bool header_is(const PanelRequest& request, std::string_view name, std::string_view expected) {
  if (expected.empty()) return false;
  auto it = request.headers.find(std::string(name));
  return it != request.headers.end() && same_secret(it->second, expected);
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

bool PanelHostRules::key_in_query(std::string_view query) const {
  // Every key given must be the secret.
  return every_value_is(query, PANEL_KEY_PARAMETER, secret_);
}

bool PanelHostRules::key_in_header(const PanelRequest& request) const {
  return header_is(request, PANEL_KEY_HEADER, secret_);
}

bool PanelHostRules::token_in_query(std::string_view query) const {
  return every_value_is(query, PANEL_TOKEN_PARAMETER, token_);
}

bool PanelHostRules::token_in_header(const PanelRequest& request) const {
  return header_is(request, PANEL_TOKEN_HEADER, token_);
}

bool PanelHostRules::page_cookie(const PanelRequest& request) const {
  // "a=b; zs_panel_page=<ticket>": every page cookie sent must be the ticket.
  std::string_view cookies = header(request, "cookie");
  bool found = false;
  while (!cookies.empty()) {
    const auto semicolon = cookies.find(';');
    const std::string_view pair = trimmed(cookies.substr(0, semicolon));
    const auto eq = pair.find('=');
    if (eq != std::string_view::npos && trimmed(pair.substr(0, eq)) == PANEL_PAGE_COOKIE) {
      if (!same_secret(trimmed(pair.substr(eq + 1)), page_ticket_)) return false;
      found = true;
    }
    if (semicolon == std::string_view::npos) break;
    cookies.remove_prefix(semicolon + 1);
  }
  return found;
}

PanelAnswer PanelHostRules::trade_token() {
  if (token_.empty()) return failure_answer(403, "no valid token");
  token_.clear();
  PanelAnswer answer;
  answer.headers.emplace_back("Content-Type", "application/json");
  add_common_headers(answer);
  // Good for GET / of this host only (its own path, never sent cross-site, out of scripts' reach).
  answer.headers.emplace_back("Set-Cookie", std::string(PANEL_PAGE_COOKIE) + "=" + page_ticket_ +
                                                "; Path=/; HttpOnly; SameSite=Strict");
  answer.body = json::to_wire(Json{{"key", secret_}});
  return answer;
}

PanelDecision PanelHostRules::decide(const PanelRequest& request) const {
  if (!request.peer_is_loopback) return refuse(403, "not a loopback peer");
  if (header(request, "host") != host_) return refuse(403, "foreign host");

  const auto question = request.target.find('?');
  const std::string_view path = std::string_view(request.target).substr(0, question);
  const std::string_view query =
      question == std::string::npos ? std::string_view() : std::string_view(request.target).substr(question + 1);

  if (path == "/") {
    if (!key_in_query(query) && !token_in_query(query) && !page_cookie(request)) return refuse(403, "no valid key");
    if (request.method != "GET") return refuse(405, "method not allowed");
    PanelDecision d;
    d.route = PanelRoute::page;
    return d;
  }
  if (path == "/session") {
    if (!token_in_header(request)) return refuse(403, "no valid token");
    if (request.method != "POST") return refuse(405, "method not allowed");
    if (header(request, "origin") != origin_) return refuse(403, "foreign origin");
    PanelDecision d;
    d.route = PanelRoute::token_trade;
    return d;
  }
  if (path == "/bridge" || path == "/events") {
    if (!key_in_header(request)) return refuse(403, "no valid key");
    if (request.method != "POST") return refuse(405, "method not allowed");
    // A browser sends Origin with every POST; a page of another origin names its own.
    if (header(request, "origin") != origin_) return refuse(403, "foreign origin");
    PanelDecision d;
    if (path == "/events") {
      d.route = PanelRoute::event_stream;
      return d;
    }
    if (media_type(header(request, "content-type")) != "application/json") {
      return refuse(415, "not JSON content");
    }
    BridgeCall call;
    try {
      call = decode_bridge_call(request.body);
    } catch (const std::invalid_argument& e) {
      return refuse(400, e.what());
    }
    if (!is_bridge_method(call.method)) return refuse(404, "unknown method");
    d.route = PanelRoute::bridge_call;
    d.method = std::move(call.method);
    d.args = std::move(call.args);
    return d;
  }
  if (!key_in_query(query) && !key_in_header(request)) return refuse(403, "no valid key");
  return refuse(404, "not found");
}

PanelAnswer page_answer(std::string html) {
  PanelAnswer answer;
  answer.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
  add_common_headers(answer);
  // The page loads nothing from anywhere; it runs the scripts the program sends it.
  answer.headers.emplace_back("Content-Security-Policy",
                              "default-src 'none'; script-src 'unsafe-inline' 'unsafe-eval'; "
                              "style-src 'unsafe-inline'; img-src data:; connect-src 'self'; "
                              "base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
  answer.body = std::move(html);
  return answer;
}

PanelAnswer bridge_answer() {
  PanelAnswer answer;
  answer.headers.emplace_back("Content-Type", "application/json");
  add_common_headers(answer);
  // The literal is itself a JSON document, so a page that parses the body gets null instead of a
  // parse error.
  answer.body = "null";
  return answer;
}

PanelAnswer failure_answer(int status, std::string_view text) {
  PanelAnswer answer;
  answer.status = status;
  answer.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  add_common_headers(answer);
  answer.body = std::string(text) + "\n";
  return answer;
}

PanelAnswer refusal_answer(const PanelDecision& decision) {
  return failure_answer(decision.status, decision.reason);
}

std::string event_stream_head() {
  return "HTTP/1.1 200 OK\r\n"
         "Content-Type: text/event-stream\r\n"
         "Cache-Control: no-store\r\n"
         "X-Content-Type-Options: nosniff\r\n"
         "Referrer-Policy: no-referrer\r\n"
         "Connection: close\r\n"
         "\r\n";
}

std::string event_frame(std::string_view event, std::string_view data) {
  std::string out = "event: ";
  out += event;
  out += '\n';
  std::size_t start = 0;
  while (true) {
    // Each pass writes one line up to the next break. "a\r\nb" gives "data: a" and "data: b";
    // empty data still gives one empty data line, and a trailing break adds one more.
    const auto end = data.find_first_of("\r\n", start);
    out += "data: ";
    out += data.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    out += '\n';
    if (end == std::string_view::npos) break;
    start = end + 1;
    // Steps over the \n of a \r\n pair, which would otherwise count as a second break and insert
    // an empty line.
    if (data[end] == '\r' && start < data.size() && data[start] == '\n') ++start;
  }
  out += '\n';
  return out;
}

std::string host_frame(std::span<const std::string_view> unavailable) {
  Json list = Json::array();
  for (auto name : unavailable) list.push_back(std::string(name));
  return event_frame("host", json::to_wire(Json{{"unavailable", list}}));
}

bool should_open_window(std::optional<std::chrono::steady_clock::time_point> last_open, bool page_connected_since,
                        std::chrono::steady_clock::time_point now, std::chrono::steady_clock::duration grace) {
  // The first window, or one whose page did connect, needs no waiting. Otherwise, with the default
  // grace, a call 2 s after the last opening returns false and one at exactly 5 s returns true.
  if (!last_open || page_connected_since) return true;
  return now - *last_open >= grace;
}

}  // namespace zs::web
