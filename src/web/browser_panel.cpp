#include "web/browser_panel.hpp"

#include "web/http_framing.hpp"
#include "web/panel_host.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <cctype>
#include <chrono>
#include <deque>
#include <fstream>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace zs::web {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

constexpr auto use_nothrow = net::as_tuple(net::use_awaitable);
constexpr std::size_t kHeaderLimit = 16 * 1024;
constexpr auto kWriteTimeout = 30s;
// Open connections at most, event streams included: a panel is one page, whose browser keeps a
// few connections. At the bound a new connection takes the place of the one that has waited
// longest without an event stream, or is closed at once when every one is a stream.
constexpr std::size_t kMostConnections = 16;
// (A request must be in, header and body, within BrowserPanelDeps::read_timeout once the
// connection waits for it: a page's requests on loopback take milliseconds.)
constexpr auto kHeartbeat = 15s;
// Frames a page may leave unread before its stream is dropped (a page that stopped reading).
constexpr std::size_t kMostPendingFrames = 256;
// destroy(): how long the pages' "close" may take to go out before the loop ends.
constexpr auto kCloseGrace = 500ms;
constexpr auto kCallLimit = 10s;
constexpr auto kDrainTime = 1s;
constexpr std::size_t kDrainBytes = 256 * 1024;

std::string lower(std::string_view s) {
  std::string out(s);
  // tolower() is undefined for negative values, which a plain char can hold for bytes above 127.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("the panel page cannot be read");
  std::ostringstream text;
  text << in.rdbuf();
  if (!in && !in.eof()) throw std::runtime_error("the panel page cannot be read");
  return std::move(text).str();
}

// A connection served as requests (not yet an event stream), as the loop tracks it.
struct Connection {
  beast::tcp_stream* stream;
  std::list<Connection*>::iterator place;  // in the loop's list, longest waiting first
};

// One page's open event stream. write_loop() and watch_loop() share ownership with the list, so it
// outlives its removal from streams_ until both have ended.
struct Stream {
  Stream(tcp::socket s, net::io_context& io) : socket(std::move(s)), wake(io) {}
  tcp::socket socket;
  std::deque<std::string> out;
  net::steady_timer wake;  // cancelled when a frame waits
  bool closed = false;
};

class BrowserPanel final : public platform::PanelWindow, public std::enable_shared_from_this<BrowserPanel> {
 public:
  BrowserPanel(const platform::PanelWindowOptions& options, platform::BridgeHandler bridge, BrowserPanelDeps deps)
      : options_(options), page_file_(page_file_from_url(options.url)), bridge_(std::move(bridge)),
        deps_(std::move(deps)) {}

  void run(std::function<void(platform::PanelWindow&)> background);

  void show() override {
    on_loop([this] {
      if (!streams_.empty()) {
        send_all(event_frame("focus", ""));
        return;
      }
      // With no page connected, the decision rests on the time of the last opening and on whether
      // a page has connected since, so a browser that is still starting need not get a second
      // window.
      const auto now = std::chrono::steady_clock::now();
      if (should_open_window(last_open_, connected_since_open_, now)) open_window(now);
    });
  }
  // The listener and the loop stay up, so show() can bring up a page again.
  void hide() override {
    on_loop([this] { send_all(event_frame("close", "")); });
  }
  void minimize() override { unavailable("minimised"); }
  void maximize() override { unavailable("maximised"); }
  void restore() override {
    // The empty call still reports a window that is gone, by throwing like the others.
    on_loop([] {});  // never minimised or maximised
  }
  void resize(int, int) override { unavailable("resized"); }
  void evaluate_script(const std::string& script) override {
    on_loop([this, script] {
      // Without a page the script is dropped, not kept; a page that connects later gets its state
      // through the PAGE_CONNECTED_EVENT call.
      if (!streams_.empty()) send_all(event_frame("script", script));
    });
  }
  void destroy() override {
    on_loop([this] {
      // From here on, on_loop() refuses further calls, a second destroy() included. Closing the
      // acceptor lets accept_loop() end.
      closing_ = true;
      send_all(event_frame("close", ""));
      beast::error_code ignored;
      acceptor_.close(ignored);
      // Runs on its own, so destroy() returns before the loop has ended and the frames just queued
      // get time to go out.
      net::co_spawn(io_, finish(), net::detached);
    });
  }

 private:
  [[noreturn]] static void unavailable(const char* what) {
    throw std::runtime_error(std::string("a browser window cannot be ") + what);
  }

  // Runs `f` on the loop's thread and waits for it; throws when the window is gone.
  template <typename F>
  void on_loop(F f) {
    // Posting and waiting on the loop's own thread would block the very thread that has to run the
    // call.
    if (std::this_thread::get_id() == loop_thread_) {
      if (closing_) throw std::runtime_error("the panel window is gone");
      f();
      return;
    }
    // Shared with the posted call, because the caller may time out and leave first; the promise
    // must still exist when the call completes it.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    {
      // Posted before the loop is marked ended, or refused: the loop drains what was posted.
      std::lock_guard lock(mutex_);
      if (ended_) throw std::runtime_error("the panel window is gone");
      net::post(io_, [this, f, done] {
        try {
          if (closing_) throw std::runtime_error("the panel window is gone");
          f();
          done->set_value();
        } catch (...) {
          done->set_exception(std::current_exception());
        }
      });
    }
    // Giving up does not withdraw the call: it may still run later, which is why f is captured by
    // value.
    if (finished.wait_for(kCallLimit) != std::future_status::ready) {
      throw std::runtime_error("the panel loop did not take the call");
    }
    // Rethrows here, on the caller's thread, what the call threw on the loop.
    finished.get();
  }

  void open_window(std::chrono::steady_clock::time_point now) {
    last_open_ = now;
    connected_since_open_ = false;
    try {
      // A token of its own for each window: the one its page trades for the secret.
      const std::string address = rules_->window_address(deps_.make_token ? deps_.make_token() : new_panel_secret());
      if (deps_.open_window) deps_.open_window(address, options_.width, options_.height);
    } catch (...) {
      // No browser: the tray's "Open Panel" tries again.
    }
  }

  void call_bridge(const std::string& method, const Json& args) {
    if (!bridge_) return;
    try {
      bridge_(method, args);
    } catch (...) {
      // A failing call leaves the page as it was; the page still gets its answer.
    }
  }

  void send_all(const std::string& frame) {
    // Walks a copy of the list, because push() may close a stream and so remove it from streams_.
    for (auto& s : std::list<std::shared_ptr<Stream>>(streams_)) push(s, frame);
  }

  void push(const std::shared_ptr<Stream>& s, std::string frame) {
    if (s->closed) return;
    // The frame being written still counts, since write_loop() removes it only afterwards. With
    // 256 waiting, the next frame closes the stream instead of being queued.
    if (s->out.size() >= kMostPendingFrames) {
      close_stream(s);
      return;
    }
    s->out.push_back(std::move(frame));
    // Ends the idle wait of write_loop(). If that is writing instead, the cancel has no effect and
    // the frame is found on the next round.
    s->wake.cancel();
  }

  // Can be called from several places for the same stream; only the first call acts. Closing the
  // socket and cancelling the timer make the pending operations of both loops complete, so they
  // see closed and end.
  void close_stream(const std::shared_ptr<Stream>& s) {
    if (s->closed) return;
    s->closed = true;
    beast::error_code ignored;
    s->socket.shutdown(tcp::socket::shutdown_both, ignored);
    s->socket.close(ignored);
    s->wake.cancel();
    streams_.remove(s);
  }

  net::awaitable<void> accept_loop();
  net::awaitable<void> serve(tcp::socket socket);
  net::awaitable<void> write_loop(std::shared_ptr<Stream> s);
  net::awaitable<void> watch_loop(std::shared_ptr<Stream> s);
  net::awaitable<void> finish();
  void open_stream(tcp::socket socket);
  // Room for one more connection under kMostConnections; false when there is none.
  bool make_room();
  PanelAnswer answer(const PanelDecision& decision);

  const platform::PanelWindowOptions options_;
  const std::string page_file_;
  platform::BridgeHandler bridge_;
  BrowserPanelDeps deps_;

  // Loop thread only: connections served as requests, the one waiting longest first. Declared
  // before the loop, which outlives it: the loop's end destroys their coroutines, which take
  // them out of it.
  std::list<Connection*> connections_;
  // Declared before the acceptor and the streams, whose sockets and timers use it and so must be
  // destroyed first.
  net::io_context io_{1};
  tcp::acceptor acceptor_{io_};
  // Empty until run() has bound the listener, since the rules need the port.
  std::optional<PanelHostRules> rules_;
  std::thread::id loop_thread_;
  std::mutex mutex_;
  bool ended_ = false;  // under mutex_

  // Loop thread only.
  std::list<std::shared_ptr<Stream>> streams_;
  std::optional<std::chrono::steady_clock::time_point> last_open_;
  // Cleared by open_window() and set by open_stream().
  bool connected_since_open_ = false;
  bool closing_ = false;
};

void BrowserPanel::run(std::function<void(platform::PanelWindow&)> background) {
  // Port 0 lets the system pick a free one; it is read back from the acceptor after the bind.
  const tcp::endpoint endpoint(net::ip::make_address_v4(std::string(PANEL_HOST_ADDRESS)), 0);
  beast::error_code ec;
  acceptor_.open(endpoint.protocol(), ec);
  // A port of its own: never shared with another socket.
  if (!ec) acceptor_.set_option(net::socket_base::reuse_address(false), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
  // Each step above runs only if the one before succeeded, so ec still holds the first failure.
  if (ec) throw std::runtime_error("the panel's loopback listener cannot be opened: " + ec.message());
  const auto port = acceptor_.local_endpoint().port();
  rules_.emplace(deps_.make_secret ? deps_.make_secret() : new_panel_secret(), port);

  // Set before the background thread exists, so its calls are recognised as coming from another
  // thread.
  loop_thread_ = std::this_thread::get_id();
  net::co_spawn(io_, accept_loop(), net::detached);
  // Posted, so the background work and the first window start only once the loop is running and
  // can take their calls.
  net::post(io_, [this, background = std::move(background)]() mutable {
    if (background) {
      std::thread([self = shared_from_this(), routine = std::move(background)] {
        try {
          routine(*self);
        } catch (...) {
        }
      }).detach();
    }
    if (!options_.hidden) open_window(std::chrono::steady_clock::now());
  });
  io_.run();
  {
    // After this no call can be posted any more, so the poll below reaches the last of them.
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  // Calls posted before the end run now and find the window gone.
  closing_ = true;
  // A stopped context runs nothing until it is restarted. poll() then runs what is ready without
  // waiting for more, and callers blocked in on_loop() get their exception at once instead of
  // after kCallLimit.
  io_.restart();
  io_.poll();
  for (auto& s : std::list<std::shared_ptr<Stream>>(streams_)) close_stream(s);
}

net::awaitable<void> BrowserPanel::accept_loop() {
  while (acceptor_.is_open()) {
    auto [ec, socket] = co_await acceptor_.async_accept(use_nothrow);
    if (ec) {
      if (!acceptor_.is_open()) co_return;
      // Out of descriptors or a connection that went away before it was taken: a moment, then on.
      net::steady_timer pause(io_, 50ms);
      co_await pause.async_wait(use_nothrow);
      continue;
    }
    if (!make_room()) {
      beast::error_code ignored;
      socket.close(ignored);
      continue;
    }
    net::co_spawn(io_, serve(std::move(socket)), net::detached);
  }
}

bool BrowserPanel::make_room() {
  if (connections_.size() + streams_.size() < kMostConnections) return true;
  if (connections_.empty()) return false;
  // Closing it ends its coroutine, which takes it out of the list.
  Connection* oldest = connections_.front();
  connections_.splice(connections_.end(), connections_, oldest->place);
  beast::error_code ignored;
  oldest->stream->socket().close(ignored);
  return true;
}

PanelAnswer BrowserPanel::answer(const PanelDecision& decision) {
  switch (decision.route) {
    case PanelRoute::page:
      try {
        return page_answer(read_file(page_file_));
      } catch (const std::exception& e) {
        return failure_answer(500, e.what());
      }
    case PanelRoute::token_trade:
      return rules_->trade_token();
    case PanelRoute::bridge_call:
      // The facility's own drag is not available here; the page is told so.
      if (decision.method != platform::WINDOW_DRAG_METHOD && !closing_) call_bridge(decision.method, decision.args);
      return bridge_answer();
    case PanelRoute::refused:
    case PanelRoute::event_stream:
      break;
  }
  return refusal_answer(decision);
}

net::awaitable<void> BrowserPanel::serve(tcp::socket socket) {
  beast::error_code ec;
  const auto peer = socket.remote_endpoint(ec);
  const bool loopback = !ec && peer.address().is_loopback();
  beast::tcp_stream stream(std::move(socket));
  Connection conn{&stream, {}};
  conn.place = connections_.insert(connections_.end(), &conn);
  struct Unregister {
    std::list<Connection*>& list;
    Connection& c;
    ~Unregister() { list.erase(c.place); }
  } unregister{connections_, conn};
  beast::flat_buffer buffer;
  for (;;) {
    // Waiting for a request again: the last to be made room for.
    connections_.splice(connections_.end(), connections_, conn.place);
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(PANEL_BODY_LIMIT);
    stream.expires_after(deps_.read_timeout);
    auto [read_error, read_bytes] = co_await http::async_read_header(stream, buffer, parser, use_nothrow);
    std::optional<int> framing;
    if (!read_error) framing = framing_refusal(parser.get().base());
    if (!read_error && !framing) {
      auto [body_error, body_bytes] = co_await http::async_read(stream, buffer, parser, use_nothrow);
      read_error = body_error;
      read_bytes += body_bytes;
    }
    (void)read_bytes;
    PanelAnswer reply;
    bool keep = false;
    if (framing) {
      reply = failure_answer(*framing, "the request's framing is refused");
    } else if (read_error == http::error::body_limit) {
      reply = failure_answer(413, "too large");
    } else if (read_error == http::error::header_limit) {
      reply = failure_answer(431, "header too large");
    } else if (malformed_request(read_error)) {
      reply = failure_answer(400, "malformed request");
    } else if (read_error) {
      co_return;
    } else {
      const auto& message = parser.get();
      PanelRequest request;
      request.method = std::string(message.method_string());
      request.target = std::string(message.target());
      for (const auto& field : message) request.headers[lower(field.name_string())] = std::string(field.value());
      request.body = message.body();
      request.peer_is_loopback = loopback;
      const PanelDecision decision = rules_->decide(request);
      if (decision.route == PanelRoute::event_stream && !closing_) {
        stream.expires_never();
        open_stream(stream.release_socket());
        co_return;
      }
      reply = answer(decision);
      keep = decision.route != PanelRoute::refused && message.keep_alive();
    }
    http::response<http::string_body> response{static_cast<http::status>(reply.status), 11};
    for (const auto& [name, value] : reply.headers) response.set(name, value);
    response.body() = std::move(reply.body);
    response.keep_alive(keep);
    response.prepare_payload();
    stream.expires_after(kWriteTimeout);
    auto [write_error, written] = co_await http::async_write(stream, response, use_nothrow);
    (void)written;
    if (write_error || !keep) {
      stream.socket().shutdown(tcp::socket::shutdown_send, ec);
      // A refused request may still be arriving (an oversized body): reading on for a moment
      // lets the answer reach the client before the close (unread data would reset it).
      std::array<char, 4096> sink{};
      std::size_t drained = 0;
      stream.expires_after(kDrainTime);
      while (!write_error && drained < kDrainBytes) {
        auto [drain_error, n] = co_await stream.async_read_some(net::buffer(sink), use_nothrow);
        if (drain_error) break;
        drained += n;
      }
      co_return;
    }
  }
}

void BrowserPanel::open_stream(tcp::socket socket) {
  auto s = std::make_shared<Stream>(std::move(socket), io_);
  // Queued before the stream joins streams_, so the response head and the host frame precede
  // anything that send_all() adds.
  s->out.push_back(event_stream_head());
  s->out.push_back(host_frame(BROWSER_UNAVAILABLE_METHODS));
  streams_.push_back(s);
  connected_since_open_ = true;
  net::co_spawn(io_, write_loop(s), net::detached);
  net::co_spawn(io_, watch_loop(s), net::detached);
  // The page has seen nothing yet: the controller sends it the settings and the data.
  call_bridge(std::string(platform::PAGE_CONNECTED_EVENT), Json::array());
}

// The only writer of the stream, which keeps frames whole and in order: two writes at once on a
// socket could mix their bytes.
net::awaitable<void> BrowserPanel::write_loop(std::shared_ptr<Stream> s) {
  while (!s->closed) {
    if (s->out.empty()) {
      // The wait ends in two ways: push() cancels it and ec is set, or 15 seconds pass without a
      // frame and a heartbeat is queued. Either way the loop looks at the queue again.
      s->wake.expires_after(kHeartbeat);
      auto [ec] = co_await s->wake.async_wait(use_nothrow);
      if (s->closed) break;
      if (!ec && s->out.empty()) s->out.emplace_back(HEARTBEAT_FRAME);
      continue;
    }
    // The buffer refers to the queued string itself. Adding to the back of a deque leaves that
    // string in place, and it is popped only after the write.
    auto [ec, n] = co_await net::async_write(s->socket, net::buffer(s->out.front()), use_nothrow);
    (void)n;
    if (ec) break;
    s->out.pop_front();
  }
  close_stream(s);
}

// Without a pending read, a page that goes away would show only when a later write fails. What
// does arrive is thrown away.
net::awaitable<void> BrowserPanel::watch_loop(std::shared_ptr<Stream> s) {
  // A page sends nothing after its request: the end of the connection is the page going away.
  std::array<char, 256> sink{};
  while (!s->closed) {
    auto [ec, n] = co_await s->socket.async_read_some(net::buffer(sink), use_nothrow);
    (void)n;
    if (ec) break;
  }
  close_stream(s);
}

net::awaitable<void> BrowserPanel::finish() {
  // The pages' "close" goes out first (a short grace), then the loop ends.
  net::steady_timer tick(io_);
  const auto until = std::chrono::steady_clock::now() + kCloseGrace;
  while (std::chrono::steady_clock::now() < until) {
    bool pending = false;
    // A frame stays in its queue until it is written, so an empty queue means it has been handed
    // to the socket.
    for (const auto& s : streams_) pending = pending || !s->out.empty();
    if (!pending) break;
    tick.expires_after(10ms);
    co_await tick.async_wait(use_nothrow);
  }
  // Makes run() return even if other coroutines still wait; a page that does not read delays the
  // end by about 500 ms at most.
  io_.stop();
}

}  // namespace

// Blocks until the panel has been destroyed. An invalid_argument from setting up the panel reaches
// the caller as a runtime_error, the type run() uses for a listener that cannot be opened.
void run_browser_panel(const platform::PanelWindowOptions& options, platform::BridgeHandler bridge,
                       std::function<void(platform::PanelWindow&)> background, BrowserPanelDeps deps) {
  std::shared_ptr<BrowserPanel> panel;
  try {
    panel = std::make_shared<BrowserPanel>(options, std::move(bridge), std::move(deps));
  } catch (const std::invalid_argument& e) {
    throw std::runtime_error(std::string("the panel page cannot be served: ") + e.what());
  }
  panel->run(std::move(background));
}

}  // namespace zs::web
