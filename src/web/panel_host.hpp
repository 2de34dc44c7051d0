// The rules of the browser-hosted panel, without sockets: which requests the loopback host
// answers and how, the bridge call's wire form, and the event stream's framing.
//
// The host listens on 127.0.0.1 at a port of its own and opens a browser app window on
// http://127.0.0.1:<port>/?token=<token>. The token is good for one window: the page trades it
// once for the secret of this run (32 random bytes in hex), which the page keeps for its window
// and sends with every call; then the token is spent, so the token that a browser's command line
// shows other local users is useless once the page has loaded. Each window opened gets a fresh
// token (an unspent older one is void). Every request must come from a loopback peer, name the
// host's own address in Host (a DNS name rebound to 127.0.0.1 carries its own), and carry:
//   GET  /         the panel page: the unspent token in the query (token=...), or the page
//                  cookie that the trade set (a reload), or the secret in the query (key=...)
//   POST /session  the trade: the unspent token in X-Panel-Token, Origin the host's own;
//                  answers {"key": <secret>} and sets the page cookie (a ticket for GET / only,
//                  never the secret: cookies do not keep to a port)
//   POST /bridge   {"method": <name>, "args": [...]}: one bridge call; the secret in the
//                  X-Panel-Key header, Origin the host's own, JSON content
//   POST /events   the event stream (text/event-stream) to the page; the secret in
//                  X-Panel-Key, Origin the host's own
// Answers carry no CORS headers, so a page of another origin can neither send the secret's or
// the token's header (its preflight fails) nor read an answer. Refusals never echo what was
// sent.
#pragma once

#include "json/json.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zs::web {

inline constexpr std::string_view PANEL_HOST_ADDRESS = "127.0.0.1";
inline constexpr std::string_view PANEL_KEY_HEADER = "x-panel-key";  // lower-cased
inline constexpr std::string_view PANEL_KEY_PARAMETER = "key";
inline constexpr std::string_view PANEL_TOKEN_HEADER = "x-panel-token";  // lower-cased
inline constexpr std::string_view PANEL_TOKEN_PARAMETER = "token";
inline constexpr std::string_view PANEL_PAGE_COOKIE = "zs_panel_page";
inline constexpr std::size_t PANEL_SECRET_BYTES = 32;
// Largest bridge call body read.
inline constexpr std::size_t PANEL_BODY_LIMIT = 64 * 1024;

// The window calls a browser window cannot honour; the page is told so (event "host") and
// hides their buttons.
inline constexpr std::string_view BROWSER_UNAVAILABLE_METHODS[] = {"window_minimize", "window_maximize",
                                                                   "window_resize", "window_drag"};

struct PanelRequest {
  std::string method;  // "GET", "POST", ...
  std::string target;  // path and query as sent
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
  bool peer_is_loopback = false;
};

enum class PanelRoute { refused, page, token_trade, bridge_call, event_stream };

struct PanelDecision {
  PanelRoute route = PanelRoute::refused;
  int status = 403;     // of a refusal
  std::string reason;   // of a refusal; names the rule, never a value that was sent
  std::string method;   // bridge_call: one of BRIDGE_METHODS or WINDOW_DRAG_METHOD
  Json args = Json::array();  // bridge_call
};

struct PanelAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct BridgeCall {
  std::string method;
  Json args = Json::array();
};

// 64 hex digits from the system's cryptographic generator.
std::string new_panel_secret();

// Equal texts, compared in a time that does not depend on where they differ.
bool same_secret(std::string_view a, std::string_view b);

// {"method": "<text>", "args": [...]}; args may be missing (no arguments). Throws
// std::invalid_argument saying what is wrong.
BridgeCall decode_bridge_call(std::string_view body);

// The page's file from its file:/// address (as desktop::panel_page_url writes it):
// file:///C:/x/index.html -> C:/x/index.html, file:///home/x/index.html -> /home/x/index.html.
// Throws std::invalid_argument for another kind of address.
std::string page_file_from_url(std::string_view url);

class PanelHostRules {
 public:
  // `page_ticket`: the value of the page cookie (GET / on a reload), random unless given.
  PanelHostRules(std::string secret, std::uint16_t port, std::string page_ticket = new_panel_secret());

  const std::string& origin() const { return origin_; }  // http://127.0.0.1:<port>
  // The address a new app window opens, with `token` (at least 32 characters) as the one-time
  // token; any earlier token is void from now on. Never log it.
  std::string window_address(std::string token);

  // What the request asks for and whether it may; a token_trade decision leaves the token
  // unspent until trade_token().
  PanelDecision decide(const PanelRequest& request) const;
  // The answer to a token_trade decision: the secret and the page cookie; the token is spent.
  // A refusal when the token was spent meanwhile.
  PanelAnswer trade_token();

 private:
  bool key_in_query(std::string_view query) const;
  bool key_in_header(const PanelRequest& request) const;
  bool token_in_query(std::string_view query) const;
  bool token_in_header(const PanelRequest& request) const;
  bool page_cookie(const PanelRequest& request) const;

  std::string secret_;
  std::string host_;    // 127.0.0.1:<port>
  std::string origin_;
  std::string page_ticket_;
  std::string token_;   // of the latest window; empty once spent (or before any window)
};

// Answers. Every answer is uncacheable, not sniffed, sends no referrer and may not be framed.
PanelAnswer page_answer(std::string html);
PanelAnswer bridge_answer();  // 200, "null"
PanelAnswer refusal_answer(const PanelDecision& decision);
PanelAnswer failure_answer(int status, std::string_view text);

// The event stream: its response head (the body runs until the connection closes) and its
// frames. event_frame writes "event: <name>" and one "data: " line per line of `data` (lines
// end at \n, \r\n or \r), then an empty line; the page joins the data lines with "\n".
std::string event_stream_head();
std::string event_frame(std::string_view event, std::string_view data);
inline constexpr std::string_view HEARTBEAT_FRAME = ": ping\n\n";
// Event "host": {"unavailable": [...]}.
std::string host_frame(std::span<const std::string_view> unavailable);

// show() while no page is connected opens a window, unless one was opened less than `grace`
// ago and no page has connected since (a browser takes seconds to start).
bool should_open_window(std::optional<std::chrono::steady_clock::time_point> last_open,
                        bool page_connected_since, std::chrono::steady_clock::time_point now,
                        std::chrono::steady_clock::duration grace = std::chrono::seconds(5));

}  // namespace zs::web
