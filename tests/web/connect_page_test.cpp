/*
 * Checks the page served at /connect, whose script sends the browser to an intent address after a
 * delay. Most tests run a request through the app that make_http_app() builds, cut the address out
 * of the returned HTML and compare it whole, so routing, query decoding, defaults and re-encoding
 * are covered together. The fixed markup and the percent encoder are tested by direct calls
 * instead.
 */
#include "web/connect_page.hpp"
#include "web/routes.hpp"

#include "web/request.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zs::web {
namespace {

using testing::get;

// The case tables leave this tail out; it is appended at each comparison, so text missing from or
// added to the end of the address fails too.
constexpr std::string_view kIntentTail = "#Intent;scheme=zelvaro;package=com.zelvaro.companion;end";

// The text between the timer script's quotes.
std::string timer_target(const std::string& page) {
  const std::string marker = "window.location.href = \"";
  const auto start = page.find(marker);
  // An empty result fails the caller's comparison, so a page without the timer shows up as a
  // mismatch.
  if (start == std::string::npos) return {};
  const auto from = start + marker.size();
  // Stops at the first quote after the marker, so an unescaped quote inside a value would cut the
  // address short and fail the comparison.
  return page.substr(from, page.find('"', from) - from);
}

TEST(connect_page, timer_navigates_to_the_intent_address) {
  const auto app = make_http_app();
  const auto res = app(get("/connect?ip=192.168.1.20&port=8000"));
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.headers.at("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(timer_target(res.body), "intent://connect?ip=192.168.1.20&port=8000" + std::string(kIntentTail));
  EXPECT_NE(res.body.find("}, 500);"), std::string::npos);
  EXPECT_EQ(res.body.find("setTimeout"), res.body.rfind("setTimeout"));  // a single timer
}

// The address puts ip before port whatever the query order. A missing port becomes 8000 but an
// empty one stays empty, the last of two ip values wins, and a plus is read as a space and written
// as %20.
TEST(connect_page, port_defaults_and_query_forms) {
  const auto app = make_http_app();
  const struct {
    const char* target;
    const char* intent;
  } cases[] = {
      {"/connect?ip=192.168.1.20", "intent://connect?ip=192.168.1.20&port=8000"},
      {"/connect?port=9000&ip=10.0.0.5", "intent://connect?ip=10.0.0.5&port=9000"},
      {"/connect?ip=10.0.0.5&port=", "intent://connect?ip=10.0.0.5&port="},
      {"/connect?ip=1.1.1.1&ip=10.0.0.5", "intent://connect?ip=10.0.0.5&port=8000"},
      {"/connect", "intent://connect?ip=&port=8000"},
      {"/connect?ip=a+b", "intent://connect?ip=a%20b&port=8000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(timer_target(app(get(c.target)).body), c.intent + std::string(kIntentTail)) << c.target;
  }
}

// Values are decoded and then encoded again: raw parentheses in the first target leave as %28 and
// %29. In the third, %26 stays encoded, so "port=1" remains part of ip and does not become a
// second parameter.
TEST(connect_page, hostile_values_arrive_only_percent_encoded) {
  const auto app = make_http_app();
  const struct {
    const char* target;
    const char* intent;
  } cases[] = {
      {"/connect?ip=%22%3E%3Cscript%3Ealert(1)%3C%2Fscript%3E&port=80",
       "intent://connect?ip=%22%3E%3Cscript%3Ealert%281%29%3C%2Fscript%3E&port=80"},
      {"/connect?ip=1.2.3.4&port=%27%22%20%3C%2F",
       "intent://connect?ip=1.2.3.4&port=%27%22%20%3C%2F"},
      {"/connect?ip=a%26port%3D1%23x&port=1", "intent://connect?ip=a%26port%3D1%23x&port=1"},
      {"/connect?ip=%C3%A9%00", "intent://connect?ip=%C3%A9%00&port=8000"},
  };
  for (const auto& c : cases) {
    const std::string page = app(get(c.target)).body;
    EXPECT_EQ(timer_target(page), c.intent + std::string(kIntentTail)) << c.target;
    EXPECT_EQ(page.find("alert(1)"), std::string::npos) << c.target;
    EXPECT_EQ(page.find("<script>alert"), std::string::npos) << c.target;
    EXPECT_EQ(page.find("</script>"), page.rfind("</script>")) << c.target;  // only the page's own
    // The last target carries %00, which must not reach the page as a decoded NUL byte.
    EXPECT_EQ(page.find('\0'), std::string::npos) << c.target;
  }
}

TEST(connect_page, fixed_document) {
  const std::string page = connect_page_html("192.168.1.20", "8000", PLAY_STORE_HOST);
  for (const char* part : {
           "<!DOCTYPE html>",
           "<html>\n",
           "<meta charset=\"utf-8\">",
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">",
           "<title>Conectando ao Zelvaro...</title>",
           "body { background-color: #0f172a; color: #fff; font-family: sans-serif; text-align: center; "
           "padding-top: 50px; }",
           "h2 { color: #06b6d4; }",
           "a { color: #22d3ee; text-decoration: none; margin-top: 20px; display: inline-block; padding: 10px 20px; "
           "border: 1px solid #0891b2; border-radius: 8px; background-color: rgba(8, 145, 178, 0.2); }",
           "<h2>Abrindo Zelvaro...</h2>",
           "<p>Se o aplicativo não abrir automaticamente, você precisa instalá-lo.</p>",
           "<a href=\"https://play.google.com/store/apps/details?id=com.zelvaro.companion\">Baixar na Play Store</a>",
       }) {
    EXPECT_NE(page.find(part), std::string::npos) << part;
  }
  // Also fails when the script is missing, since npos is not less than any position.
  EXPECT_LT(page.find("<script>"), page.find("</head>"));
}

TEST(connect_page, store_host_is_a_setting) {
  RoutesContext c;
  c.store_host = "store.example\"><b>";
  const std::string page = make_http_app(std::move(c))(get("/connect?ip=1.2.3.4")).body;
  // The quote and angle brackets of the host must come out as entities, which keeps the whole host
  // inside the href attribute.
  EXPECT_NE(page.find("href=\"https://store.example&quot;&gt;&lt;b&gt;/store/apps/details?id=com.zelvaro.companion\""),
            std::string::npos);
}

TEST(connect_page, percent_encoding_keeps_only_unreserved_bytes) {
  EXPECT_EQ(percent_encode_query_value("AZaz09-._~"), "AZaz09-._~");
  // The percent sign is itself encoded, so an already encoded "%20" would become "%2520". Hex
  // digits are upper case, and the byte 0xff gives %FF.
  EXPECT_EQ(percent_encode_query_value(" \"<>&#%+/\xff"), "%20%22%3C%3E%26%23%25%2B%2F%FF");
}

}  // namespace
}  // namespace zs::web
