// The browser-hosted panel over real loopback sockets: its listener, the page, the bridge, the
// event stream, the window calls and the refusals, with a fake opener in place of the browser.
#include "web/browser_panel.hpp"

#include "desktop/panel_records.hpp"
#include "support/files.hpp"
#include "web/panel_host.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zs::web {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

// The refusal test sends a wrong key of the same length, 64 times 'b', so a check of the length
// alone would not pass it.
const std::string SECRET(64, 'a');
const std::string PAGE = "<!DOCTYPE html><title>panel</title>";

// Waits, bounded, until `ready` holds.
template <typename F>
bool eventually(F ready, std::chrono::milliseconds limit = 5s) {
  // Asks every 5 ms and once more after the limit, so a condition that turns true during the last
  // sleep still counts. The condition may act as well as look: one test calls show() on each
  // round.
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (ready()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return ready();
}

// A connection to the host that sends raw request text and reads what comes back.
class Client {
 public:
  explicit Client(std::uint16_t port) : socket_(io_) {
    socket_.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  }
  void send(const std::string& text) { net::write(socket_, net::buffer(text)); }
  // Reads until `needle` has arrived (or the connection ended, or the limit passed); returns
  // all read so far.
  std::string read_until(const std::string& needle, std::chrono::milliseconds limit = 5s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (received_.find(needle) == std::string::npos && !ended_ && std::chrono::steady_clock::now() < until) {
      socket_.non_blocking(true);
      char buffer[4096];
      boost::system::error_code ec;
      const std::size_t n = socket_.read_some(net::buffer(buffer), ec);
      if (ec == net::error::would_block) {
        std::this_thread::sleep_for(2ms);
        continue;
      }
      if (ec) {
        ended_ = true;
        break;
      }
      received_.append(buffer, n);
    }
    return received_;
  }
  std::string read_to_end() { return read_until(std::string(1, '\0')); }
  bool ended() const { return ended_; }
  // True once the host has closed the connection (looked at without waiting).
  bool closed_by_host() {
    if (!ended_) read_until(std::string(1, '\0'), 1ms);
    return ended_;
  }
  void close() { socket_.close(); }

 private:
  net::io_context io_;
  tcp::socket socket_;
  std::string received_;
  bool ended_ = false;
};

// Builds the raw text by hand so that a test can send any Host, Origin or key, including ones a
// browser would not let a page choose.
std::string request(const std::string& method, const std::string& target, const std::string& host,
                    const std::vector<std::string>& headers = {}, const std::string& body = "") {
  std::string text = method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n";
  for (const auto& h : headers) text += h + "\r\n";
  // A POST states its length even when it has no body: the one to /events carries "Content-Length:
  // 0", while a plain GET carries none. The body {"method":"quit_app"} gives 21.
  if (!body.empty() || method == "POST") text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return text + "\r\n" + body;
}

// Descriptors of this process that are TCP sockets on local port `port` (the host's listener
// and the connections it accepted; the test's own clients have other local ports), or none
// where that cannot be told.
std::optional<std::size_t> sockets_on_port(std::uint16_t port) {
#if defined(__linux__)
  std::set<std::string> inodes;
  std::ifstream table("/proc/self/net/tcp");
  if (!table) return std::nullopt;
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    std::istringstream row(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    row >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    const auto colon = local.find(':');
    if (!row || colon == std::string::npos) continue;
    if (std::stoul(local.substr(colon + 1), nullptr, 16) == port) inodes.insert("socket:[" + inode + "]");
  }
  std::error_code ec;
  std::size_t n = 0;
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code link_ec;
    const auto target = std::filesystem::read_symlink(it->path(), link_ec);
    if (!link_ec && inodes.count(target.string())) ++n;
  }
  if (ec) return std::nullopt;
  return n;
#else
  (void)port;
  return std::nullopt;
#endif
}

// Gives 0 when the text does not begin with an HTTP/1.1 status line, for example when the
// connection ended without an answer, so a comparison with a real status fails instead of
// throwing.
int status_of(const std::string& response) {
  std::smatch m;
  if (!std::regex_search(response, m, std::regex("^HTTP/1\\.1 (\\d{3})"))) return 0;
  return std::stoi(m[1]);
}

// The host on a thread of its own, with a page file, a recording opener and bridge.
class BrowserPanelTest : public test::TempFolderTest {
 protected:
  BrowserPanelTest() : TempFolderTest("zs-browser-panel-") {}

  void start(bool hidden, std::chrono::milliseconds read_timeout = 10s) {
    std::ofstream(root_ / "index.html") << PAGE;
    platform::PanelWindowOptions options;
    options.url = desktop::panel_page_url(root_ / "index.html");
    options.hidden = hidden;
    BrowserPanelDeps deps;
    deps.open_window = [this](const std::string& url, int w, int h) {
      std::lock_guard lock(mutex_);
      opened_.push_back(url + " " + std::to_string(w) + "x" + std::to_string(h));
      changed_.notify_all();
    };
    deps.make_secret = [] { return SECRET; };
    // Each window's token: "t" then the window's number, to 64 characters.
    deps.make_token = [this] {
      std::lock_guard lock(mutex_);
      std::string token = "t" + std::to_string(++tokens_);
      return token + std::string(64 - token.size(), '0');
    };
    deps.read_timeout = read_timeout;
    loop_ = std::thread([this, options, deps] {
      run_browser_panel(
          options,
          [this](const std::string& method, const Json& args) {
            std::lock_guard lock(mutex_);
            calls_.push_back(method + " " + args.dump());
            if (method == "quit_app") window_->destroy();  // on the loop's own thread
          },
          [this, gate = gate_](platform::PanelWindow& w) {
            {
              std::lock_guard lock(mutex_);
              window_ = &w;
              changed_.notify_all();
            }
            // As the controller's routine does, the routine holds the window until the end.
            std::unique_lock lock(gate->mutex);
            gate->changed.wait(lock, [&gate] { return gate->open; });
          },
          deps);
    });
    std::unique_lock lock(mutex_);
    ASSERT_TRUE(changed_.wait_for(lock, 5s, [this] { return window_ != nullptr; }));
  }

  // The token of the n-th window opened (make_token above).
  static std::string token(int n) {
    const std::string t = "t" + std::to_string(n);
    return t + std::string(64 - t.size(), '0');
  }

  // The port, from the address the opener was given (or, hidden, after show()).
  std::uint16_t port() {
    // Takes mutex_, as do host(), origin(), opened() and calls(), so none of them may be called
    // with it held. In a hidden panel no address exists until show(); without one the expectation
    // fails after 5 s and the result is 0.
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(changed_.wait_for(lock, 5s, [this] { return !opened_.empty(); }));
    std::smatch m;
    const std::string first = opened_.empty() ? "" : opened_.front();
    if (!std::regex_search(first, m, std::regex("^http://127\\.0\\.0\\.1:(\\d+)/"))) return 0;
    return static_cast<std::uint16_t>(std::stoi(m[1]));
  }
  std::string host() { return "127.0.0.1:" + std::to_string(port()); }
  std::string origin() { return "Origin: http://" + host(); }

  std::vector<std::string> opened() {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  // Opens an event stream and waits for its first frame.
  std::unique_ptr<Client> connect_page() {
    // Needs an address already given to the opener, so a hidden panel must be shown first.
    auto page = std::make_unique<Client>(port());
    page->send(request("POST", "/events", host(), {origin(), "X-Panel-Key: " + SECRET}));
    page->read_until("event: host\n");
    return page;
  }

  void TearDown() override {
    // The order matters: destroy() ends the loop, the join waits for it, and only then is the gate
    // opened and the folder with the page removed. A window the test has already destroyed throws
    // here, which is ignored. Tests that joined the loop themselves set window_ to null and leave
    // the thread not joinable, so both steps are skipped.
    if (window_ != nullptr) {
      try {
        window_->destroy();
      } catch (...) {
      }
    }
    if (loop_.joinable()) loop_.join();
    {
      std::lock_guard lock(gate_->mutex);
      gate_->open = true;
    }
    gate_->changed.notify_all();
    TempFolderTest::TearDown();
  }

  // Keeps the routine inside its call until TearDown lets it go.
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
  };
  // Shared, because the gate opens only after the loop has been joined: the routine can still be
  // waiting or waking while the fixture is being destroyed, and its own copy keeps the mutex
  // alive.
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> opened_;
  int tokens_ = 0;  // made so far
  std::vector<std::string> calls_;
  platform::PanelWindow* window_ = nullptr;
  std::thread loop_;
};

TEST_F(BrowserPanelTest, opens_the_app_window_on_a_one_time_token_address_at_the_panel_size) {
  start(false);
  const std::uint16_t listening = port();  // waits for the opener: it may come after the routine starts
  const auto o = opened();
  ASSERT_EQ(o.size(), 1U);
  EXPECT_EQ(o[0], "http://127.0.0.1:" + std::to_string(listening) + "/?token=" + token(1) + " 850x600");
  EXPECT_EQ(o[0].find(SECRET), std::string::npos) << "the secret never reaches a command line";
}

// The page's first load: the token serves the page and is traded once for the secret (and a
// cookie for reloads); then neither a second trade nor a load with the token is served.
TEST_F(BrowserPanelTest, the_token_is_traded_once_for_the_secret_and_a_reload_is_served_by_the_cookie) {
  start(false);
  (void)port();
  const std::string token_header = "X-Panel-Token: " + token(1);
  auto send = [this](const std::string& text) {
    Client c(port());
    c.send(text);
    return c.read_to_end();
  };
  EXPECT_EQ(status_of(send(request("GET", "/?token=" + token(1), host()))), 200);
  EXPECT_EQ(status_of(send(request("POST", "/session", host(), {"Origin: https://attacker.example", token_header}))),
            403);
  const std::string trade = send(request("POST", "/session", host(), {origin(), token_header}));
  ASSERT_EQ(status_of(trade), 200) << trade;
  EXPECT_EQ(trade.substr(trade.size() - (SECRET.size() + 10)), R"({"key":")" + SECRET + R"("})");
  std::smatch cookie;
  ASSERT_TRUE(std::regex_search(trade, cookie,
                                std::regex("\r\nSet-Cookie: (zs_panel_page=[0-9a-f]{64}); Path=/; HttpOnly; "
                                           "SameSite=Strict\r\n")))
      << trade;
  EXPECT_EQ(trade.find("Access-Control-"), std::string::npos);

  EXPECT_EQ(status_of(send(request("POST", "/session", host(), {origin(), token_header}))), 403) << "a second trade";
  EXPECT_EQ(status_of(send(request("GET", "/?token=" + token(1), host()))), 403) << "a load with the spent token";
  EXPECT_EQ(status_of(send(request("GET", "/", host(), {"Cookie: " + std::string(cookie[1])}))), 200) << "a reload";
  EXPECT_EQ(status_of(send(request("GET", "/?token=" + token(1), host(), {"Cookie: " + std::string(cookie[1])}))),
            200)
      << "a reload of the address the window opened";
  EXPECT_EQ(calls(), std::vector<std::string>{});
}

TEST_F(BrowserPanelTest, serves_the_page_and_carries_bridge_calls_to_the_handler) {
  start(false);
  Client page(port());
  page.send(request("GET", "/?key=" + SECRET, host()));
  const std::string answer = page.read_to_end();
  EXPECT_EQ(status_of(answer), 200);
  EXPECT_NE(answer.find("Content-Security-Policy: default-src 'none'"), std::string::npos);
  // The body is the last part of the answer, so its final 35 bytes must be the page exactly as it
  // was written to the file.
  EXPECT_EQ(answer.substr(answer.size() - PAGE.size()), PAGE);

  Client call(port());
  call.send(request("POST", "/bridge", host(),
                    {origin(), "X-Panel-Key: " + SECRET, "Content-Type: application/json"},
                    R"({"method":"toggle_setting","args":["smoothing",true]})"));
  const std::string reply = call.read_to_end();
  EXPECT_EQ(status_of(reply), 200);
  // The bridge answers with JSON null as its body.
  EXPECT_EQ(reply.substr(reply.size() - 4), "null");
  EXPECT_EQ(calls(), std::vector<std::string>{R"(toggle_setting ["smoothing",true])"});

  // The drag belongs to a window facility; here the page was told it is not available.
  Client drag(port());
  drag.send(request("POST", "/bridge", host(), {origin(), "X-Panel-Key: " + SECRET, "Content-Type: application/json"},
                    R"({"method":"window_drag"})"));
  EXPECT_EQ(status_of(drag.read_to_end()), 200);
  // The drag is answered with 200 but not passed on: the count is still 1 from toggle_setting.
  EXPECT_EQ(calls().size(), 1U);
}

TEST_F(BrowserPanelTest, refuses_requests_without_the_secret_or_from_another_origin_or_host) {
  start(false);
  const std::string key = "X-Panel-Key: " + SECRET;
  const std::string json = "Content-Type: application/json";
  const std::string body = R"({"method":"quit_app"})";
  // Most cases spoil one thing and keep the rest right, so each check is tried by itself. In the
  // one for another host name, Host and Origin agree with each other and the key is correct;
  // comparing those two would let it through, so the host name itself has to be checked.
  const std::vector<std::pair<const char*, std::string>> refused = {
      {"page without key", request("GET", "/", host())},
      {"page with wrong key", request("GET", "/?key=" + std::string(64, 'b'), host())},
      {"bridge without key", request("POST", "/bridge", host(), {origin(), json}, body)},
      {"bridge from another origin",
       request("POST", "/bridge", host(), {"Origin: https://attacker.example", key, json}, body)},
      {"bridge for another host name", request("POST", "/bridge", "attacker.example:" + std::to_string(port()),
                                               {"Origin: http://attacker.example:" + std::to_string(port()), key, json},
                                               body)},
      {"preflight", request("OPTIONS", "/bridge", host(),
                            {"Origin: https://attacker.example", "Access-Control-Request-Method: POST",
                             "Access-Control-Request-Headers: x-panel-key"})},
      {"events without key", request("POST", "/events", host(), {origin()})},
      {"events from another origin", request("POST", "/events", host(), {"Origin: https://attacker.example", key})},
  };
  for (const auto& [name, text] : refused) {
    Client c(port());
    c.send(text);
    const std::string answer = c.read_to_end();
    EXPECT_EQ(status_of(answer), 403) << name;
    // Without such headers a browser refuses the preflight and keeps the answer from a page of
    // another origin.
    EXPECT_EQ(answer.find("Access-Control-"), std::string::npos) << name;
    EXPECT_EQ(answer.find(SECRET), std::string::npos) << name;
  }
  EXPECT_TRUE(calls().empty());
  // Oversized calls are not read.
  Client big(port());
  // Key, origin and content type are right and the body is one byte over the limit, so only its
  // size can cause the 413.
  big.send(request("POST", "/bridge", host(), {origin(), key, json}, std::string(PANEL_BODY_LIMIT + 1, ' ')));
  EXPECT_EQ(status_of(big.read_to_end()), 413);
  EXPECT_TRUE(calls().empty());
}

TEST_F(BrowserPanelTest, refuses_a_bridge_call_whose_framing_could_be_read_two_ways) {
  start(false);
  const std::vector<std::string> fields = {origin(), "X-Panel-Key: " + SECRET, "Content-Type: application/json"};
  const std::string call = R"({"method":"toggle_setting","args":["smoothing",true]})";
  const auto chunked = [&call] {
    std::ostringstream hex;
    hex << std::hex << call.size();
    return hex.str() + "\r\n" + call + "\r\n0\r\n\r\n";
  }();
  const auto post = [&](const std::string& version, const std::vector<std::string>& extra, const std::string& body) {
    std::string text = "POST /bridge " + version + "\r\nHost: " + host() + "\r\nConnection: close\r\n";
    for (const auto& f : fields) text += f + "\r\n";
    for (const auto& f : extra) text += f + "\r\n";
    return text + "\r\n" + body;
  };
  const std::string length = "Content-Length: " + std::to_string(call.size());
  const struct {
    const char* name;
    std::string text;
    int status;
  } cases[] = {
      {"unknown coding beside a length", post("HTTP/1.1", {"Transfer-Encoding: xchunked", length}, call), 400},
      {"chunked not last beside a length", post("HTTP/1.1", {"Transfer-Encoding: chunked, identity", length}, call),
       400},
      {"chunked beside a length", post("HTTP/1.1", {"Transfer-Encoding: chunked", length}, chunked), 400},
      {"unknown coding alone", post("HTTP/1.1", {"Transfer-Encoding: xchunked"}, call), 400},
      {"chunked twice over two lines",
       post("HTTP/1.1", {"Transfer-Encoding: chunked", "Transfer-Encoding: chunked"}, chunked), 400},
      {"chunked on HTTP/1.0", post("HTTP/1.0", {"Transfer-Encoding: chunked"}, chunked), 400},
      {"a coding not decoded here", post("HTTP/1.1", {"Transfer-Encoding: gzip, chunked"}, chunked), 501},
  };
  for (const auto& c : cases) {
    Client client(port());
    client.send(c.text);
    const std::string answer = client.read_to_end();
    EXPECT_EQ(status_of(answer), c.status) << c.name;
    EXPECT_TRUE(client.ended()) << c.name;
  }
  EXPECT_TRUE(calls().empty());
  // A plain chunked call is read.
  Client fine(port());
  fine.send(post("HTTP/1.1", {"Transfer-Encoding: Chunked "}, chunked));
  EXPECT_EQ(status_of(fine.read_to_end()), 200);
  EXPECT_EQ(calls(), std::vector<std::string>{R"(toggle_setting ["smoothing",true])"});
}

TEST_F(BrowserPanelTest, many_open_connections_hold_a_bounded_number_of_descriptors_and_the_page_still_works) {
  start(false);
  auto page = connect_page();
  // Far more connections than the host keeps, all held open by this side and silent.
  constexpr std::size_t kFlood = 400;
  std::vector<std::unique_ptr<Client>> flood;
  for (std::size_t i = 0; i < kFlood; ++i) flood.push_back(std::make_unique<Client>(port()));
  // The host closes all but a few of them; this side still holds every one.
  const auto closed = [&flood] {
    return static_cast<std::size_t>(std::count_if(flood.begin(), flood.end(), [](auto& c) { return c->closed_by_host(); }));
  };
  ASSERT_TRUE(eventually([&] { return closed() >= kFlood - 16; }, 10s)) << closed() << " of " << kFlood << " closed";
  // The host holds its listener and at most 16 connections, the page's stream among them.
  if (const auto held = sockets_on_port(port())) {
    EXPECT_LE(*held, 1U + 16U);
  }

  // The page's stream still carries scripts, and the page and its calls are still served.
  window_->evaluate_script("still();");
  EXPECT_NE(page->read_until("still();").find("data: still();"), std::string::npos);
  Client load(port());
  load.send(request("GET", "/?key=" + SECRET, host()));
  const std::string answer = load.read_to_end();
  EXPECT_EQ(status_of(answer), 200);
  EXPECT_EQ(answer.substr(answer.size() - PAGE.size()), PAGE);
  Client call(port());
  call.send(request("POST", "/bridge", host(), {origin(), "X-Panel-Key: " + SECRET, "Content-Type: application/json"},
                    R"({"method":"toggle_setting","args":["smoothing",false]})"));
  EXPECT_EQ(status_of(call.read_to_end()), 200);
  EXPECT_EQ(calls().back(), R"(toggle_setting ["smoothing",false])");
  // And a second page can still open its stream.
  auto second = connect_page();
  window_->evaluate_script("both();");
  EXPECT_NE(second->read_until("both();").find("data: both();"), std::string::npos);
  EXPECT_NE(page->read_until("both();").find("data: both();"), std::string::npos);
}

TEST_F(BrowserPanelTest, a_connection_that_sends_no_whole_request_in_time_is_closed_and_a_stream_is_kept) {
  start(false, 300ms);
  auto page = connect_page();
  Client silent(port());
  Client half(port());
  half.send("POST /bridge HTTP/1.1\r\nHost: " + host() + "\r\nContent-Length: 100\r\n\r\n{");
  EXPECT_TRUE(eventually([&] { return silent.closed_by_host() && half.closed_by_host(); }, 10s));
  // The stream, past its request, is not a request waiting: it stays.
  EXPECT_FALSE(page->closed_by_host());
  window_->evaluate_script("later();");
  EXPECT_NE(page->read_until("later();").find("data: later();"), std::string::npos);
}

TEST_F(BrowserPanelTest, a_connected_page_gets_host_facts_then_scripts_focus_and_close) {
  start(false);
  auto page = connect_page();
  // connect_page() has already read this event, so this returns the text kept so far, starting
  // with the response headers.
  std::string text = page->read_until("event: host\n");
  EXPECT_EQ(text.rfind("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n", 0), 0U);
  EXPECT_NE(text.find(host_frame(BROWSER_UNAVAILABLE_METHODS)), std::string::npos);
  // The controller hears of the page, so it can send it what it missed.
  ASSERT_TRUE(eventually([this] { return !calls().empty(); }));
  EXPECT_EQ(calls().front(), std::string(platform::PAGE_CONNECTED_EVENT) + " []");

  window_->evaluate_script("if(window.updateData) window.updateData({\"clients\": 2});");
  text = page->read_until("event: script\n");
  // The blank line at the end is what makes an event stream deliver the event to the page.
  EXPECT_NE(text.find("event: script\ndata: if(window.updateData) window.updateData({\"clients\": 2});\n\n"),
            std::string::npos);
  window_->show();  // a page is there: it takes the focus, no new window
  EXPECT_NE(page->read_until("event: focus\n").find("event: focus\ndata: \n\n"), std::string::npos);
  EXPECT_EQ(opened().size(), 1U);
  window_->hide();
  EXPECT_NE(page->read_until("event: close\n").find("event: close\ndata: \n\n"), std::string::npos);
}

TEST_F(BrowserPanelTest, every_connected_page_gets_each_script_and_a_page_that_left_gets_none) {
  start(false);
  auto first = connect_page();
  auto second = connect_page();
  window_->evaluate_script("one();");
  EXPECT_NE(first->read_until("one();").find("data: one();"), std::string::npos);
  EXPECT_NE(second->read_until("one();").find("data: one();"), std::string::npos);
  second->close();
  std::this_thread::sleep_for(100ms);  // the host sees it go
  // The call must not throw or stop at the page that left; the first page still has to receive its
  // script.
  window_->evaluate_script("two();");
  EXPECT_NE(first->read_until("two();").find("data: two();"), std::string::npos);
}

TEST_F(BrowserPanelTest, minimized_opens_nothing_until_show_and_show_reopens_once_the_page_has_gone) {
  start(true);
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(opened().empty());
  window_->show();
  ASSERT_EQ(opened().size(), 1U);
  window_->show();  // the browser is still starting: no second window
  EXPECT_EQ(opened().size(), 1U);

  auto page = connect_page();
  window_->hide();
  page->read_until("event: close\n");
  page->close();  // the page closes itself
  // The host sees the stream end; the next show() opens the window again.
  ASSERT_TRUE(eventually([this] {
    window_->show();
    return opened().size() == 2U;
  }));
  // The new window has a token of its own; the first window's is void.
  EXPECT_NE(opened()[1], opened()[0]);
  EXPECT_EQ(opened()[1], opened()[0].substr(0, opened()[0].find("?token=")) + "?token=" + token(2) + " 850x600");
  Client old(port());
  old.send(request("POST", "/session", host(), {origin(), "X-Panel-Token: " + token(1)}));
  EXPECT_EQ(status_of(old.read_to_end()), 403);
  Client fresh(port());
  fresh.send(request("POST", "/session", host(), {origin(), "X-Panel-Token: " + token(2)}));
  EXPECT_EQ(status_of(fresh.read_to_end()), 200);
}

TEST_F(BrowserPanelTest, window_calls_a_browser_cannot_honour_throw_and_after_destroy_every_call_throws) {
  start(false);
  EXPECT_THROW(window_->minimize(), std::runtime_error);
  EXPECT_THROW(window_->maximize(), std::runtime_error);
  EXPECT_THROW(window_->resize(800, 600), std::runtime_error);
  EXPECT_NO_THROW(window_->restore());
  EXPECT_NO_THROW(window_->evaluate_script("nobody();"));  // no page: dropped

  auto page = connect_page();
  // Called from the test's thread here, while quit_app calls it on the loop's own; both have to
  // end the loop.
  window_->destroy();
  EXPECT_NE(page->read_until("event: close\n").find("event: close\n"), std::string::npos);
  loop_.join();  // the loop has ended
  EXPECT_THROW(window_->show(), std::runtime_error);
  EXPECT_THROW(window_->evaluate_script("late();"), std::runtime_error);
  // Keeps TearDown from calling a window whose loop is over.
  window_ = nullptr;
}

TEST_F(BrowserPanelTest, quit_from_the_page_ends_the_loop_and_closes_the_listener) {
  start(false);
  const auto p = port();
  Client call(p);
  call.send(request("POST", "/bridge", host(), {origin(), "X-Panel-Key: " + SECRET, "Content-Type: application/json"},
                    R"({"method":"quit_app"})"));
  // The answer to the call is not read; the join is the wait, and it returns only because the
  // handler's destroy() ended the loop.
  loop_.join();
  window_ = nullptr;
  EXPECT_THROW(Client{p}, boost::system::system_error);
}

TEST(browser_panel, refuses_a_page_address_that_is_not_a_file) {
  platform::PanelWindowOptions options;
  options.url = "https://example.com/";
  // The address is refused before anything else is used, so an empty handler, routine and deps are
  // enough.
  EXPECT_THROW(run_browser_panel(options, nullptr, nullptr, {}), std::runtime_error);
}

}  // namespace
}  // namespace zs::web
