/*
 * Checks the rules that guard a local panel page, and the answers, event frames and window
 * decisions that go with them. Requests are built as plain PanelRequest values and passed to
 * PanelHostRules::decide, which returns a route or a refusal with status and reason, so no socket
 * is needed. cases() feeds two tests: one for the decisions, one for what the refusals reveal. The
 * token test is the stateful one: window_address() makes a token valid, decide() judges requests
 * against it and trade_token() spends it, in that order.
 */
#include "web/panel_host.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zs::web {
namespace {

// 64 hex digits, the form new_panel_secret() produces. OTHER below differs in the last digit
// alone, so a comparison that stops early would take it for the right one.
const std::string SECRET = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string OTHER = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdee";
// Repeated as text in HOST and ORIGIN below; the three must change together.
constexpr std::uint16_t PORT = 41234;
const std::string HOST = "127.0.0.1:41234";
const std::string ORIGIN = "http://127.0.0.1:41234";

// A valid load apart from its target, which has to bring the key or token. There is no Origin
// header, because browsers send none on a plain GET navigation. Header names are lower case, and
// the rules look them up that way.
PanelRequest page_request(std::string target) {
  PanelRequest r;
  r.method = "GET";
  r.target = std::move(target);
  r.headers = {{"host", HOST}};
  r.peer_is_loopback = true;
  return r;
}

// A valid call as the page's script sends it: the key travels in a header, not in the address.
// Tests spoil a part of it to provoke a refusal.
PanelRequest bridge_request(std::string body = R"({"method":"toggle_setting","args":["smoothing",true]})") {
  PanelRequest r;
  r.method = "POST";
  r.target = "/bridge";
  r.headers = {{"host", HOST}, {"origin", ORIGIN}, {"content-type", "application/json"}, {"x-panel-key", SECRET}};
  r.body = std::move(body);
  r.peer_is_loopback = true;
  return r;
}

// The event stream is opened by POST as well, so it carries the same key and Origin headers as a
// call, but neither a body nor a content type.
PanelRequest events_request() {
  PanelRequest r = bridge_request("");
  r.target = "/events";
  r.headers.erase("content-type");
  return r;
}

// One request and the decision it must get. For accepted routes, status and reason stay 0 and ""
// and are not compared.
struct Case {
  const char* name;
  PanelRequest request;
  PanelRoute route;
  int status;           // of a refusal
  const char* reason;   // of a refusal
};

// Built anew on each call, and used both for the decisions and for the search for leaks in the
// answers. A row added here is therefore checked in both tests.
std::vector<Case> cases() {
  // Takes the request by value, so a change never reaches the shared page, bridge and events
  // requests below.
  auto with = [](PanelRequest r, auto change) {
    change(r);
    return r;
  };
  const auto page = page_request("/?key=" + SECRET);
  const auto bridge = bridge_request();
  const auto events = events_request();
  // Where a request is wrong in several ways, the expected reason fixes the order of the checks.
  // The preflight has a foreign origin and no key, and "/favicon.ico" is an unknown path without a
  // key; both must fail on the key. Someone without the key thus learns nothing about which paths
  // or methods exist. Wrong methods, content types and paths get their own status (405, 415, 404)
  // only in rows that hold a valid key.
  return {
      // What the page does.
      {"page", page, PanelRoute::page, 0, ""},
      {"page with other parameters", page_request("/?lang=pt&key=" + SECRET), PanelRoute::page, 0, ""},
      {"bridge call", bridge, PanelRoute::bridge_call, 0, ""},
      {"bridge call, JSON with charset",
       with(bridge, [](auto& r) { r.headers["content-type"] = "Application/JSON; charset=utf-8"; }),
       PanelRoute::bridge_call, 0, ""},
      {"event stream", events, PanelRoute::event_stream, 0, ""},
      // Peers and Host.
      {"peer not loopback, page", with(page, [](auto& r) { r.peer_is_loopback = false; }), PanelRoute::refused, 403,
       "not a loopback peer"},
      {"peer not loopback, bridge", with(bridge, [](auto& r) { r.peer_is_loopback = false; }), PanelRoute::refused,
       403, "not a loopback peer"},
      {"foreign Host (a name rebound to 127.0.0.1)",
       with(bridge, [](auto& r) { r.headers["host"] = "attacker.example:41234"; }), PanelRoute::refused, 403,
       "foreign host"},
      {"Host localhost", with(page, [](auto& r) { r.headers["host"] = "localhost:41234"; }), PanelRoute::refused, 403,
       "foreign host"},
      {"Host with another port", with(events, [](auto& r) { r.headers["host"] = "127.0.0.1:8000"; }),
       PanelRoute::refused, 403, "foreign host"},
      {"no Host", with(page, [](auto& r) { r.headers.erase("host"); }), PanelRoute::refused, 403, "foreign host"},
      // The secret.
      {"page without key", page_request("/"), PanelRoute::refused, 403, "no valid key"},
      {"page with wrong key", page_request("/?key=" + OTHER), PanelRoute::refused, 403, "no valid key"},
      {"page with a shortened key", page_request("/?key=" + SECRET.substr(0, 63)), PanelRoute::refused, 403,
       "no valid key"},
      {"page with a right and a wrong key", page_request("/?key=" + SECRET + "&key=" + OTHER), PanelRoute::refused,
       403, "no valid key"},
      {"page with key in a header only",
       with(page_request("/"), [](auto& r) { r.headers["x-panel-key"] = SECRET; }), PanelRoute::refused, 403,
       "no valid key"},
      {"bridge without key", with(bridge, [](auto& r) { r.headers.erase("x-panel-key"); }), PanelRoute::refused, 403,
       "no valid key"},
      {"bridge with wrong key", with(bridge, [](auto& r) { r.headers["x-panel-key"] = OTHER; }),
       PanelRoute::refused, 403, "no valid key"},
      {"bridge with key in the query only",
       with(bridge,
            [](auto& r) {
              // The right key in the address must not count for a call: a page load may bring it
              // there, a bridge call may not.
              r.headers.erase("x-panel-key");
              r.target = "/bridge?key=" + SECRET;
            }),
       PanelRoute::refused, 403, "no valid key"},
      {"events without key", with(events, [](auto& r) { r.headers.erase("x-panel-key"); }), PanelRoute::refused, 403,
       "no valid key"},
      {"preflight of another origin", with(bridge,
                                           [](auto& r) {
                                             // A browser sends a preflight without the custom
                                             // header, so it is refused for the missing key and a
                                             // foreign page never gets permission to send the real
                                             // call.
                                             r.method = "OPTIONS";
                                             r.headers.erase("x-panel-key");
                                             r.headers["origin"] = "https://attacker.example";
                                           }),
       PanelRoute::refused, 403, "no valid key"},
      {"favicon", page_request("/favicon.ico"), PanelRoute::refused, 403, "no valid key"},
      // Origin.
      {"bridge from another origin", with(bridge, [](auto& r) { r.headers["origin"] = "https://attacker.example"; }),
       PanelRoute::refused, 403, "foreign origin"},
      {"bridge from localhost", with(bridge, [](auto& r) { r.headers["origin"] = "http://localhost:41234"; }),
       PanelRoute::refused, 403, "foreign origin"},
      {"bridge from an opaque origin", with(bridge, [](auto& r) { r.headers["origin"] = "null"; }),
       PanelRoute::refused, 403, "foreign origin"},
      {"bridge without Origin", with(bridge, [](auto& r) { r.headers.erase("origin"); }), PanelRoute::refused, 403,
       "foreign origin"},
      {"events from another origin", with(events, [](auto& r) { r.headers["origin"] = "http://127.0.0.1:8000"; }),
       PanelRoute::refused, 403, "foreign origin"},
      // Methods, content and paths (with a valid key).
      {"page by POST", with(page, [](auto& r) { r.method = "POST"; }), PanelRoute::refused, 405,
       "method not allowed"},
      {"bridge by GET", with(bridge, [](auto& r) { r.method = "GET"; }), PanelRoute::refused, 405,
       "method not allowed"},
      {"events by GET", with(events, [](auto& r) { r.method = "GET"; }), PanelRoute::refused, 405,
       "method not allowed"},
      {"bridge call as text", with(bridge, [](auto& r) { r.headers["content-type"] = "text/plain"; }),
       PanelRoute::refused, 415, "not JSON content"},
      {"bridge call without content type", with(bridge, [](auto& r) { r.headers.erase("content-type"); }),
       PanelRoute::refused, 415, "not JSON content"},
      {"bridge call not JSON", bridge_request("{method"), PanelRoute::refused, 400, "the call is not JSON"},
      {"bridge call of an unknown method", bridge_request(R"({"method":"run_program","args":["x"]})"),
       PanelRoute::refused, 404, "unknown method"},
      {"the host's own event posted by a page", bridge_request(R"({"method":"page_connected"})"),
       PanelRoute::refused, 404, "unknown method"},
      {"unknown path with key", page_request("/static/x.js?key=" + SECRET), PanelRoute::refused, 404, "not found"},
  };
}

// Runs each row through one const PanelHostRules, so no row can depend on an earlier one.
TEST(panel_host, decides_each_request_by_peer_host_secret_origin_method_and_path) {
  const PanelHostRules rules(SECRET, PORT);
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    const PanelDecision d = rules.decide(c.request);
    EXPECT_EQ(d.route, c.route);
    // Only refusals carry a status and a reason worth comparing.
    if (c.route == PanelRoute::refused) {
      EXPECT_EQ(d.status, c.status);
      EXPECT_EQ(d.reason, c.reason);
    }
  }
}

// The decision holds the decoded call, so whoever acts on it need not parse the body again.
TEST(panel_host, a_bridge_call_carries_its_method_and_arguments) {
  const PanelHostRules rules(SECRET, PORT);
  const PanelDecision d = rules.decide(bridge_request());
  ASSERT_EQ(d.route, PanelRoute::bridge_call);
  EXPECT_EQ(d.method, "toggle_setting");
  EXPECT_EQ(d.args, Json::parse(R"(["smoothing",true])"));
  const PanelDecision drag = rules.decide(bridge_request(R"({"method":"window_drag"})"));
  ASSERT_EQ(drag.route, PanelRoute::bridge_call);
  // A call without args gets an empty array, not null, so it can be iterated without a check.
  EXPECT_EQ(drag.args, Json::array());
}

// Gathers successful, failed and refused answers and holds them all to the same header rules.
// Without Access-Control- headers a browser does not let a page of another origin read an answer.
TEST(panel_host, answers_never_echo_what_was_sent_and_carry_no_cors_headers) {
  const PanelHostRules rules(SECRET, PORT);
  // Starts with the answers that are not refusals; the loop below adds one for each refused case.
  std::vector<PanelAnswer> answers = {page_answer("<html>"), bridge_answer(), failure_answer(500, "x")};
  for (const auto& c : cases()) {
    const PanelDecision d = rules.decide(c.request);
    if (d.route == PanelRoute::refused) {
      const PanelAnswer a = refusal_answer(d);
      // Some refused requests contain OTHER and some SECRET, one row even both, so a body that
      // quoted the request would be caught here.
      EXPECT_EQ(a.body.find(OTHER), std::string::npos) << c.name;
      EXPECT_EQ(a.body.find(SECRET), std::string::npos) << c.name;
      answers.push_back(a);
    }
  }
  for (const auto& a : answers) {
    std::set<std::string> names;
    for (const auto& [name, value] : a.headers) {
      // rfind with position 0 matches only at the start of the name, so this tests for a prefix.
      EXPECT_EQ(name.rfind("Access-Control-", 0), std::string::npos) << name;
      names.insert(name);
    }
    EXPECT_TRUE(names.count("Cache-Control") && names.count("X-Content-Type-Options") &&
                names.count("Referrer-Policy") && names.count("X-Frame-Options"));
  }
  const PanelAnswer page = page_answer("<html>");
  auto csp = std::find_if(page.headers.begin(), page.headers.end(),
                          [](const auto& h) { return h.first == "Content-Security-Policy"; });
  // Has to be an ASSERT: the lines below dereference csp, which must not happen at end().
  ASSERT_NE(csp, page.headers.end());
  // With default-src 'none' the page may load nothing that another directive does not allow;
  // connect-src 'self' is what lets it reach the bridge and the event stream.
  EXPECT_NE(csp->second.find("default-src 'none'"), std::string::npos);
  EXPECT_NE(csp->second.find("connect-src 'self'"), std::string::npos);
  // The body is the JSON text null, so a caller that parses the answer as JSON gets a value, not
  // an error.
  EXPECT_EQ(bridge_answer().body, "null");
}

// window_address() does more than build a string: it makes the token valid for decide(), which is
// why the page request after it is accepted.
TEST(panel_host, the_opened_address_carries_a_token_and_the_origin_is_the_hosts_own) {
  PanelHostRules rules(SECRET, PORT);
  EXPECT_EQ(rules.origin(), ORIGIN);
  // Not a hex digit, yet accepted; the next lines show that a short token is refused.
  const std::string token(64, 't');
  EXPECT_EQ(rules.window_address(token), ORIGIN + "/?token=" + token);
  EXPECT_EQ(rules.decide(page_request("/?token=" + token)).route, PanelRoute::page);
  // A short secret, a short page cookie value and a short token are each refused with an
  // exception, so a misconfigured host cannot start with a value that is easy to guess.
  EXPECT_THROW(PanelHostRules("short", PORT), std::invalid_argument);
  EXPECT_THROW(PanelHostRules(SECRET, PORT, "short"), std::invalid_argument);
  EXPECT_THROW(rules.window_address("short"), std::invalid_argument);
}

// The one-time token through a window's life, step by step: what each request gets.
TEST(panel_host, a_token_is_traded_once_and_only_the_latest_windows_token_counts) {
  // The value of the page cookie. It differs from SECRET and from the tokens, so an answer that
  // mixed them up would fail.
  const std::string TICKET(64, 'c');
  const std::string T1(64, '1'), T2(64, '2'), T3(64, '3');
  // The request by which a freshly loaded page swaps its token for the key. The token goes in a
  // header, and the Origin must be the host's own.
  auto trade_request = [](const std::string& token) {
    PanelRequest r;
    r.method = "POST";
    r.target = "/session";
    r.headers = {{"host", HOST}, {"origin", ORIGIN}, {"x-panel-token", token}};
    r.peer_is_loopback = true;
    return r;
  };
  auto with = [](PanelRequest r, auto change) {
    change(r);
    return r;
  };
  auto cookie = [&](PanelRequest r, const std::string& value) {
    r.headers["cookie"] = value;
    return r;
  };
  // One step in the life of the rules object. Steps share its state, so each result depends on the
  // steps before it.
  struct Step {
    const char* name;
    std::optional<std::string> open;  // a window opens with this token first
    PanelRequest request;
    PanelRoute route;
    const char* reason;  // of a refusal
  };
  // The order matters. T1 may load the page twice, because loading does not spend it, and the
  // refused trades in between must leave it usable for the real one. After that trade T1 is dead,
  // and a reload works through the page cookie, even at the old address that still carries T1.
  // Then T2 opens a window and T3 replaces it before T2 is traded, so T2 is void and T3 goes
  // through. Neither a token nor the cookie ever stands in for the key on the bridge.
  const std::vector<Step> steps = {
      {"no window yet: no token is good", std::nullopt, page_request("/?token="), PanelRoute::refused, "no valid key"},
      {"no window yet: no trade", std::nullopt, trade_request(""), PanelRoute::refused, "no valid token"},
      {"the window's load", T1, page_request("/?token=" + T1), PanelRoute::page, ""},
      {"loaded again before the trade", std::nullopt, page_request("/?lang=pt&token=" + T1), PanelRoute::page, ""},
      {"a wrong token beside it", std::nullopt, page_request("/?token=" + T1 + "&token=" + T2), PanelRoute::refused,
       "no valid key"},
      {"trade from another origin", std::nullopt,
       with(trade_request(T1), [](PanelRequest& r) { r.headers["origin"] = "http://foreign.test"; }),
       PanelRoute::refused, "foreign origin"},
      {"trade without Origin", std::nullopt, with(trade_request(T1), [](PanelRequest& r) { r.headers.erase("origin"); }),
       PanelRoute::refused, "foreign origin"},
      {"trade by GET", std::nullopt, with(trade_request(T1), [](PanelRequest& r) { r.method = "GET"; }),
       PanelRoute::refused, "method not allowed"},
      {"trade with the token in the query", std::nullopt,
       with(trade_request(""), [&](PanelRequest& r) { r.target = "/session?token=" + T1; }), PanelRoute::refused,
       "no valid token"},
      {"trade for another host name", std::nullopt,
       with(trade_request(T1), [](PanelRequest& r) { r.headers["host"] = "attacker.example:41234"; }),
       PanelRoute::refused, "foreign host"},
      {"trade from a peer not on loopback", std::nullopt,
       with(trade_request(T1), [](PanelRequest& r) { r.peer_is_loopback = false; }), PanelRoute::refused,
       "not a loopback peer"},
      {"the token does not call the bridge", std::nullopt,
       with(bridge_request(), [&](PanelRequest& r) { r.headers["x-panel-key"] = T1; }), PanelRoute::refused,
       "no valid key"},
      {"the trade", std::nullopt, trade_request(T1), PanelRoute::token_trade, ""},
      {"a second trade", std::nullopt, trade_request(T1), PanelRoute::refused, "no valid token"},
      {"a load with the spent token", std::nullopt, page_request("/?token=" + T1), PanelRoute::refused,
       "no valid key"},
      {"a reload: the page cookie", std::nullopt, cookie(page_request("/"), "a=b; zs_panel_page=" + TICKET),
       PanelRoute::page, ""},
      {"a reload of the opened address", std::nullopt, cookie(page_request("/?token=" + T1), "zs_panel_page=" + TICKET),
       PanelRoute::page, ""},
      {"a wrong page cookie", std::nullopt, cookie(page_request("/"), "zs_panel_page=" + SECRET), PanelRoute::refused,
       "no valid key"},
      {"a right and a wrong page cookie", std::nullopt,
       cookie(page_request("/"), "zs_panel_page=" + TICKET + "; zs_panel_page=x"), PanelRoute::refused,
       "no valid key"},
      {"the cookie does not call the bridge", std::nullopt,
       with(cookie(bridge_request(), "zs_panel_page=" + TICKET), [](PanelRequest& r) { r.headers.erase("x-panel-key"); }),
       PanelRoute::refused, "no valid key"},
      {"a new window's load", T2, page_request("/?token=" + T2), PanelRoute::page, ""},
      {"another window before it traded", T3, page_request("/?token=" + T3), PanelRoute::page, ""},
      {"the earlier unspent token is void", std::nullopt, trade_request(T2), PanelRoute::refused, "no valid token"},
      {"the latest window's trade", std::nullopt, trade_request(T3), PanelRoute::token_trade, ""},
  };
  // The third argument is the value that the page cookie will carry.
  PanelHostRules rules(SECRET, PORT, TICKET);
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    // Called for its effect, not its result: it replaces the token that was valid so far.
    if (step.open) rules.window_address(*step.open);
    const PanelDecision d = rules.decide(step.request);
    EXPECT_EQ(d.route, step.route);
    if (step.route == PanelRoute::refused) {
      EXPECT_EQ(d.reason, step.reason);
    }
    // decide() approves a trade but spends nothing; the token is used up by trade_token() below.
    // Leaving that call out would make the step "a second trade" succeed.
    if (d.route != PanelRoute::token_trade) continue;
    const PanelAnswer a = rules.trade_token();
    EXPECT_EQ(a.status, 200);
    // The raw string pieces join to a JSON object whose single member key holds SECRET. This is
    // the answer that hands the secret to the page.
    EXPECT_EQ(a.body, R"({"key":")" + SECRET + R"("})");
    // Copied into a map for lookup by name; a header that is missing reads as an empty string and
    // fails the comparison.
    std::map<std::string, std::string> headers(a.headers.begin(), a.headers.end());
    // HttpOnly keeps scripts from reading the cookie, and SameSite=Strict keeps browsers from
    // sending it with requests started by other sites.
    EXPECT_EQ(headers["Set-Cookie"], "zs_panel_page=" + TICKET + "; Path=/; HttpOnly; SameSite=Strict");
    EXPECT_EQ(headers["Content-Type"], "application/json");
    // The body holds the secret, so no cache may keep it.
    EXPECT_EQ(headers["Cache-Control"], "no-store");
    for (const auto& [name, value] : a.headers) EXPECT_EQ(name.rfind("Access-Control-", 0), std::string::npos) << name;
    // Spent: a trade decided before another one went through gets a refusal, not the secret.
    const PanelAnswer again = rules.trade_token();
    // Two requests can both be approved before either is traded. trade_token() therefore checks
    // for itself, and the later one gets 403.
    EXPECT_EQ(again.status, 403);
    EXPECT_EQ(again.body.find(SECRET), std::string::npos);
  }
}

// The size is asserted first because the rules refuse shorter values. Sixteen draws must give
// sixteen different secrets; a fixed or badly seeded source would shrink the set.
TEST(panel_host, secrets_are_64_hex_digits_and_differ_per_run) {
  std::set<std::string> seen;
  for (int i = 0; i < 16; ++i) {
    const std::string s = new_panel_secret();
    ASSERT_EQ(s.size(), 64U);
    EXPECT_EQ(s.find_first_not_of("0123456789abcdef"), std::string::npos);
    seen.insert(s);
  }
  EXPECT_EQ(seen.size(), 16U);
}

// Covers a difference in the last digit, a difference in length and empty input. Two empty strings
// count as equal, so a caller that holds no secret yet has to rule out the empty value itself; the
// first token steps check that this happens.
TEST(panel_host, secrets_compare_equal_only_when_identical) {
  EXPECT_TRUE(same_secret(SECRET, SECRET));
  EXPECT_FALSE(same_secret(SECRET, OTHER));
  EXPECT_FALSE(same_secret(SECRET, SECRET.substr(1)));
  EXPECT_FALSE(same_secret(SECRET, ""));
  EXPECT_TRUE(same_secret("", ""));
}

// The decoder reports what is wrong through the text of std::invalid_argument. The table of
// requests expects "the call is not JSON" as the reason of a refusal, so these messages matter
// beyond this test.
TEST(panel_host, decodes_bridge_calls_and_says_what_is_wrong) {
  const BridgeCall call = decode_bridge_call(R"({"method":"window_resize","args":[800.9,"600"]})");
  EXPECT_EQ(call.method, "window_resize");
  EXPECT_EQ(call.args, Json::parse(R"([800.9,"600"])"));
  // Missing args and null args both become an empty array; any other value that is not an array is
  // an error, as the last bad row shows.
  EXPECT_EQ(decode_bridge_call(R"({"method":"quit_app"})").args, Json::array());
  EXPECT_EQ(decode_bridge_call(R"({"method":"quit_app","args":null})").args, Json::array());

  // An empty body counts as broken JSON, and an empty or non-text method counts as missing.
  const std::vector<std::pair<const char*, const char*>> bad = {
      {"", "the call is not JSON"},
      {"[1,2", "the call is not JSON"},
      {R"(["toggle_setting"])", "the call is not an object"},
      {R"({"args":[]})", "the call has no method name"},
      {R"({"method":""})", "the call has no method name"},
      {R"({"method":7})", "the call has no method name"},
      {R"({"method":"open_url","args":"https://x"})", "the call's args is not an array"},
  };
  for (const auto& [body, message] : bad) {
    // Written out instead of EXPECT_THROW because the message is compared too.
    try {
      decode_bridge_call(body);
      // Reached only if the decoder accepted the bad body.
      ADD_FAILURE() << "accepted: " << body;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), message) << body;
    }
  }
}

// On a drive path the slash before the letter goes: /C:/Program Files becomes C:/Program Files. On
// other paths it stays, as it is the root. Another scheme or an address without a path throws.
TEST(panel_host, finds_the_page_file_behind_its_file_address) {
  EXPECT_EQ(page_file_from_url("file:///home/u/static/desktop/index.html"), "/home/u/static/desktop/index.html");
  EXPECT_EQ(page_file_from_url("file:///C:/Program Files/Z/static/desktop/index.html"),
            "C:/Program Files/Z/static/desktop/index.html");
  EXPECT_THROW(page_file_from_url("http://127.0.0.1/index.html"), std::invalid_argument);
  EXPECT_THROW(page_file_from_url("file:///"), std::invalid_argument);
}

// In an event stream a blank line ends the event, so a raw line break in the data would cut a
// script short. Each line therefore gets its own data: prefix. CR LF, CR and LF each count as one
// break, and a break at the end leaves an empty last line: "a\r\nb\rc\n" gives a, b, c and an
// empty one. The receiver joins the lines with LF again.
TEST(panel_host, frames_events_one_data_line_per_line) {
  const std::vector<std::pair<std::pair<const char*, const char*>, const char*>> frames = {
      {{"focus", ""}, "event: focus\ndata: \n\n"},
      {{"script", "a=1;"}, "event: script\ndata: a=1;\n\n"},
      {{"script", "a=1;\nb=2;"}, "event: script\ndata: a=1;\ndata: b=2;\n\n"},
      {{"script", "a\r\nb\rc\n"}, "event: script\ndata: a\ndata: b\ndata: c\ndata: \n\n"},
      {{"script", "\n\n"}, "event: script\ndata: \ndata: \ndata: \n\n"},
      {{"script", "x: y"}, "event: script\ndata: x: y\n\n"},
  };
  for (const auto& [in, out] : frames) EXPECT_EQ(event_frame(in.first, in.second), out) << in.second;
  // Tells the page which calls will not work in a browser window; the names go out as JSON in the
  // order of the constant.
  EXPECT_EQ(host_frame(BROWSER_UNAVAILABLE_METHODS),
            "event: host\ndata: "
            R"({"unavailable":["window_minimize","window_maximize","window_resize","window_drag"]})"
            "\n\n");
  // A line that starts with a colon is a comment in an event stream, so it keeps the connection
  // busy without raising an event in the page.
  EXPECT_EQ(HEARTBEAT_FRAME, ": ping\n\n");
  const std::string head = event_stream_head();
  EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0U);
  EXPECT_NE(head.find("Content-Type: text/event-stream\r\n"), std::string::npos);
  EXPECT_NE(head.find("Cache-Control: no-store\r\n"), std::string::npos);
  EXPECT_EQ(head.find("Access-Control-"), std::string::npos);
  // The head must end with the blank line, because the frames are written straight after it.
  EXPECT_EQ(head.substr(head.size() - 4), "\r\n\r\n");
}

// An open request must not start a second window while the first is still loading, but must not be
// blocked for good if that window never connects. The time is passed in as an argument, so the
// test needs no waiting.
TEST(panel_host, opens_a_window_again_unless_one_is_still_starting) {
  using namespace std::chrono_literals;
  // An arbitrary fixed moment; only the distance to it matters.
  const auto t0 = std::chrono::steady_clock::time_point(100s);
  struct Row {
    std::optional<std::chrono::steady_clock::time_point> last_open;
    bool connected_since;
    std::chrono::steady_clock::time_point now;
    bool open;
  };
  // The limit is five seconds and belongs to the retry side: at 4999 ms the window still counts as
  // starting, at exactly 5 s a new one may open. A page that has connected since the last opening
  // lifts the wait at once, as the row at 1 s shows.
  const std::vector<Row> rows = {
      {std::nullopt, false, t0, true},        // never opened (started with --minimized)
      {t0, false, t0 + 1s, false},            // the browser is still starting
      {t0, false, t0 + 4999ms, false},
      {t0, false, t0 + 5s, true},             // it never came: try again
      {t0, true, t0 + 1s, true},              // a page came and went: open again at once
  };
  for (const auto& r : rows) EXPECT_EQ(should_open_window(r.last_open, r.connected_since, r.now), r.open);
}

}  // namespace
}  // namespace zs::web
