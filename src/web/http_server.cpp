#include "web/http_server.hpp"

#include "web/http_framing.hpp"

#include "platform/descriptor_limit.hpp"
#include "platform/listen_socket.hpp"
#include "platform/socket_error.hpp"

#include "socketio/http_glue.hpp"
#include "socketio/server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <limits>
#include <list>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace zs::web {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

constexpr auto use_nothrow = net::as_tuple(net::use_awaitable);
constexpr std::chrono::seconds kWriteTimeout{30};
// Quiet time allowed between requests, on top of the heartbeat period (a polling client's next
// GET follows the answer of the previous one at once, so this only ends abandoned connections).
constexpr std::chrono::seconds kIdleMargin{15};
// Request line and header fields together; the target alone.
constexpr std::size_t kHeaderLimit = 16 * 1024;
constexpr std::size_t kTargetLimit = 8 * 1024;
// A refused request may still be arriving: reading on for a moment lets its answer reach the
// client before the close (a close with unread data resets the connection).
constexpr std::chrono::seconds kDrainTime{1};
constexpr std::size_t kDrainBytes = 64 * 1024;
// Accepting again after a failed accept; connections taken and closed when none is left.
constexpr std::chrono::milliseconds kAcceptBackoff{50};
constexpr std::size_t kShedBatch = 64;
// Longest wait of shutdown() for the last packets of the sessions.
constexpr std::chrono::seconds kShutdownGrace{3};
// connection_bound(): never more than this many, and this many when the system sets no limit.
constexpr std::size_t kMostConnections = 8192;
constexpr std::size_t kAppBodyLimit = 1024 * 1024;
constexpr std::size_t kFileChunk = 64 * 1024;

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The status that answers a request that could not be read, or none when the connection just
// ended (closed, timed out). `target` is the request's as far as it was parsed.
std::optional<http::status> refusal_for(const beast::error_code& ec, std::string_view target) {
  if (ec == http::error::header_limit) {
    // The request line is parsed on its own first: without it, the line (its target) was too
    // long; with it, the fields were too large.
    return target.empty() || target.size() > kTargetLimit ? http::status::uri_too_long
                                                          : http::status::request_header_fields_too_large;
  }
  if (malformed_request(ec)) return http::status::bad_request;
  return std::nullopt;
}

// The connection's peer address as text (an IPv4 peer of an IPv6 socket in its IPv4 form), or
// empty when it cannot be read.
std::string peer_text(beast::tcp_stream& stream) {
  beast::error_code ec;
  const auto endpoint = stream.socket().remote_endpoint(ec);
  if (ec) return {};
  auto address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    address = net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6());
  return address.to_string();
}

// Socket errors with a text that reads the same on both builds.
std::error_code readable(const beast::error_code& ec) {
  if (ec.category() == boost::system::system_category()) return platform::socket_error(ec.value());
  return ec;
}

// A connection as the server tracks it.
struct Connection {
  beast::tcp_stream* stream;
  std::string peer;  // its peer address, as counted in peer_connections
  bool carries_session = false;  // its last request was one of an open polling session
  bool in_socketio = false;      // inside a Socket.IO request (a held poll, a WebSocket)
  // Its place among the idle connections that carry no session, while it waits for a request.
  std::optional<std::list<Connection*>::iterator> idle;
  // Since when it waits for its next request (with or without a session), while it does.
  std::optional<std::chrono::steady_clock::time_point> waiting_since;
};

}  // namespace

std::size_t connection_bound(std::optional<std::size_t> descriptor_limit) {
  if (!descriptor_limit) return kMostConnections;
  const std::size_t limit = *descriptor_limit;
  const std::size_t reserve = std::max<std::size_t>(64, limit / 8);
  const std::size_t bound = limit > 2 * reserve ? limit - reserve : limit / 2;
  return std::clamp<std::size_t>(bound, 1, kMostConnections);
}

struct HttpServer::Impl : std::enable_shared_from_this<HttpServer::Impl> {
  Impl(net::io_context& context, socketio::Server& socket_server, HttpApp application, HttpLimits bounds)
      : io(context),
        sio(socket_server),
        app(std::move(application)),
        limits(bounds),
        max_connections(bounds.max_connections ? bounds.max_connections
                                               : connection_bound(platform::descriptor_limit())),
        acceptor(context),
        reserve(context) {}

  net::io_context& io;
  socketio::Server& sio;
  HttpApp app;
  HttpLimits limits;
  std::size_t max_connections;
  tcp::acceptor acceptor;
  // One descriptor held back: when none is left, it makes room to take waiting connections
  // and close them.
  tcp::socket reserve;
  OriginPolicy origins;
  std::uint16_t port = 0;
  bool stopped = false;
  std::unordered_set<Connection*> connections;
  std::list<Connection*> idle;  // waiting for a request and carrying no session, oldest first
  std::unordered_map<std::string, std::size_t> peer_connections;  // open ones per peer address

  std::chrono::steady_clock::duration session_idle_timeout() const {
    return sio.options().ping_interval + sio.options().ping_timeout + kIdleMargin;
  }

  // Whether the page behind the request (its Origin) may use the server; two Origin fields
  // come from no browser.
  bool origin_allowed(const http::request_header<>& header) const {
    const auto count = header.count(http::field::origin);
    if (count == 0) return true;
    if (count > 1) return false;
    const std::string_view origin = header[http::field::origin];
    return origin_accepted(origins.classify(origin, header[http::field::host]));
  }

  void mark_idle(Connection& c) { c.idle = idle.insert(idle.end(), &c); }

  void mark_busy(Connection& c) {
    if (!c.idle) return;
    idle.erase(*c.idle);
    c.idle.reset();
  }

  // Makes room for a new connection by closing the longest idle one without a session.
  bool evict_idle() {
    if (idle.empty()) return false;
    Connection* c = idle.front();
    mark_busy(*c);
    connections.erase(c);
    beast::error_code ignored;
    c->stream->socket().close(ignored);
    return true;
  }

  // At the bound, for a connection from `peer`: when another address holds at least two more
  // connections, the one of them that has waited longest for its next request (a session's
  // too) is closed, so many hosts share the room instead of the first ones keeping it.
  bool evict_from_heaviest(const std::string& peer) {
    const auto own = peer_connections.find(peer);
    const std::size_t mine = own == peer_connections.end() ? 0 : own->second;
    const std::string* heaviest = nullptr;
    std::size_t most = 0;
    for (const auto& [address, count] : peer_connections) {
      if (count > most) {
        most = count;
        heaviest = &address;
      }
    }
    if (!heaviest || most < mine + 2) return false;
    Connection* longest = nullptr;
    for (Connection* c : connections)
      if (c->waiting_since && c->peer == *heaviest && (!longest || *c->waiting_since < *longest->waiting_since)) longest = c;
    if (!longest) return false;
    mark_busy(*longest);
    longest->waiting_since.reset();
    connections.erase(longest);
    beast::error_code ignored;
    longest->stream->socket().close(ignored);
    return true;
  }

  // Out of descriptors: connections waiting in the backlog would hang there unseen. The held
  // back descriptor makes room to take them one at a time and close them, so their clients
  // learn at once and try again.
  void shed_pending() {
    beast::error_code ec;
    reserve.close(ec);
    acceptor.non_blocking(true, ec);
    for (std::size_t i = 0; i < kShedBatch; ++i) {
      tcp::socket waiting(io);
      acceptor.accept(waiting, ec);
      if (ec) break;
      waiting.close(ec);
    }
    acceptor.non_blocking(false, ec);
    reserve.open(tcp::v4(), ec);
  }

  // The application's answer, waited for when it comes later (DeferredResponse).
  net::awaitable<HttpResponse> call_app(const http::request<http::string_body>& req, std::string peer) {
    static constexpr std::chrono::seconds kDeferredTimeout{30};
    HttpRequest in;
    in.peer = std::move(peer);
    in.method = std::string(req.method_string());
    in.target = std::string(req.target());
    const std::string_view target = in.target;
    const auto qm = target.find('?');
    in.path = socketio::percent_decode(target.substr(0, qm), false);
    if (qm != std::string_view::npos) in.query = std::string(target.substr(qm + 1));
    for (const auto& field : req) {
      std::string name = lower(field.name_string());
      auto [it, fresh] = in.headers.emplace(std::move(name), std::string(field.value()));
      if (!fresh) {
        it->second += ", ";
        it->second += field.value();
      }
    }
    in.body = req.body();

    HttpResponse out;
    try {
      out = app ? app(in) : text_response(404, "Not Found");
    } catch (const std::exception&) {
      out = text_response(500, "Internal Server Error");
    }
    if (!out.deferred) co_return out;

    const std::shared_ptr<DeferredResponse> deferred = std::move(out.deferred);
    if (!deferred->ready()) {
      net::steady_timer wake(io);
      wake.expires_after(kDeferredTimeout);
      deferred->on_ready([&wake] { wake.cancel(); });
      // The timer goes with this frame, whatever ends it.
      struct Forget {
        DeferredResponse& d;
        ~Forget() { d.on_ready({}); }
      } forget{*deferred};
      co_await wake.async_wait(use_nothrow);
    }
    if (!deferred->ready()) co_return text_response(500, "Internal Server Error");
    co_return deferred->take();
  }

  static HttpResponse text_response(int status, std::string text) {
    HttpResponse r;
    r.status = status;
    r.headers["Content-Type"] = "text/plain";
    r.body = std::move(text);
    return r;
  }

  static http::response<http::string_body> to_string_response(const http::request<http::string_body>& req,
                                                              HttpResponse out) {
    http::response<http::string_body> res{static_cast<http::status>(out.status), req.version()};
    for (const auto& [name, value] : out.headers) res.set(name, value);
    res.keep_alive(req.keep_alive());
    res.body() = std::move(out.body);
    res.prepare_payload();
    if (req.method() == http::verb::head) res.body().clear();
    return res;
  }

  // Writes the answer; false when the connection must end.
  net::awaitable<bool> write_response(beast::tcp_stream& stream, const http::request<http::string_body>& req,
                                      HttpResponse out) {
    if (out.file.empty()) {
      auto res = to_string_response(req, std::move(out));
      stream.expires_after(kWriteTimeout);
      auto [ec, n] = co_await http::async_write(stream, res, use_nothrow);
      co_return !ec && res.keep_alive();
    }

    std::error_code fec;
    const auto size = std::filesystem::file_size(out.file, fec);
    std::ifstream file(out.file, std::ios::binary);
    if (fec || !file) {
      auto res = to_string_response(req, text_response(500, "Internal Server Error"));
      stream.expires_after(kWriteTimeout);
      auto [ec, n] = co_await http::async_write(stream, res, use_nothrow);
      co_return !ec && res.keep_alive();
    }

    http::response<http::buffer_body> res{static_cast<http::status>(out.status), req.version()};
    for (const auto& [name, value] : out.headers) res.set(name, value);
    res.keep_alive(req.keep_alive());
    res.content_length(size);
    const bool head = req.method() == http::verb::head;
    std::uintmax_t remaining = head ? 0 : size;
    res.body().data = nullptr;
    res.body().size = 0;
    res.body().more = remaining > 0;
    http::response_serializer<http::buffer_body> serializer{res};
    stream.expires_after(kWriteTimeout);
    {
      auto [ec, n] = co_await http::async_write_header(stream, serializer, use_nothrow);
      if (ec) co_return false;
    }
    std::vector<char> chunk(kFileChunk);
    while (!serializer.is_done()) {
      const auto want = static_cast<std::size_t>(std::min<std::uintmax_t>(remaining, chunk.size()));
      if (want > 0) {
        file.read(chunk.data(), static_cast<std::streamsize>(want));
        // The file shrank under us: the promised length can no longer be kept.
        if (static_cast<std::size_t>(file.gcount()) != want) co_return false;
      }
      remaining -= want;
      res.body().data = want > 0 ? chunk.data() : nullptr;
      res.body().size = want;
      res.body().more = remaining > 0;
      stream.expires_after(kWriteTimeout);
      auto [ec, n] = co_await http::async_write(stream, serializer, use_nothrow);
      if (ec == http::error::need_buffer) continue;
      if (ec) co_return false;
    }
    co_return res.keep_alive();
  }

  // Answers a request that cannot be served and ends the connection.
  static net::awaitable<void> refuse(beast::tcp_stream& stream, http::status status) {
    http::response<http::string_body> res{status, 11};
    res.set(http::field::content_type, "text/plain");
    res.body() = std::string(http::obsolete_reason(status));
    res.keep_alive(false);
    res.prepare_payload();
    stream.expires_after(kWriteTimeout);
    co_await http::async_write(stream, res, use_nothrow);
  }

  // Reads and drops what the client still sends, for a short while (see kDrainTime).
  static net::awaitable<void> drain(beast::tcp_stream& stream) {
    stream.expires_after(kDrainTime);
    std::array<char, 4096> scratch;
    std::size_t total = 0;
    while (total < kDrainBytes) {
      auto [ec, n] = co_await stream.async_read_some(net::buffer(scratch), use_nothrow);
      if (ec) break;
      total += n;
    }
  }

  void release_peer(const std::string& peer) {
    const auto it = peer_connections.find(peer);
    if (it != peer_connections.end() && --it->second == 0) peer_connections.erase(it);
  }

  // Reads the body of the request whose header `parser` holds. The deadline starts at the
  // request timeout and moves on by a second for every min_body_rate bytes that come in.
  net::awaitable<beast::error_code> read_body(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                              http::request_parser<http::string_body>& parser) {
    const auto start = std::chrono::steady_clock::now();
    const std::size_t rate = std::max<std::size_t>(1, limits.min_body_rate);
    std::uint64_t received = 0;
    while (!parser.is_done()) {
      const auto credit = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(static_cast<double>(received) / static_cast<double>(rate)));
      stream.expires_at(start + limits.request_timeout + credit);
      auto [ec, n] = co_await http::async_read_some(stream, buffer, parser, use_nothrow);
      if (ec) co_return ec;
      received += n;
    }
    co_return beast::error_code{};
  }

  net::awaitable<void> run_connection(tcp::socket socket, std::string peer) {
    auto self = shared_from_this();
    beast::error_code option_ec;
    // Small frames go out at once (a ping's answer, then a snapshot), not after a delayed ACK.
    socket.set_option(tcp::no_delay(true), option_ec);
    beast::tcp_stream stream(std::move(socket));
    Connection conn{&stream, std::move(peer), false, false, std::nullopt, std::nullopt};
    connections.insert(&conn);
    struct Unregister {
      Impl& impl;
      Connection& c;
      ~Unregister() {
        impl.mark_busy(c);
        impl.connections.erase(&c);
        impl.release_peer(c.peer);
      }
    } unregister{*this, conn};

    beast::flat_buffer buffer;
    // The request was refused with the connection's last answer, which the client should read.
    bool refused = false;
    while (!stopped) {
      if (buffer.size() == 0) {
        // Waiting for the next request of a kept-alive connection.
        stream.expires_after(conn.carries_session ? session_idle_timeout() : limits.idle_timeout);
        if (!conn.carries_session) mark_idle(conn);
        conn.waiting_since = std::chrono::steady_clock::now();
        auto [ec, n] = co_await stream.async_read_some(buffer.prepare(4096), use_nothrow);
        mark_busy(conn);
        conn.waiting_since.reset();
        if (ec) break;
        buffer.commit(n);
      }
      http::request_parser<http::string_body> parser;
      parser.header_limit(kHeaderLimit);
      // The limit depends on the path, so the declared length is checked once the header is in.
      parser.body_limit(std::numeric_limits<std::uint64_t>::max());
      stream.expires_after(limits.request_timeout);
      {
        auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, use_nothrow);
        if (ec) {
          if (const auto status = refusal_for(ec, parser.get().target())) {
            co_await refuse(stream, *status);
            refused = true;
          }
          break;
        }
      }
      const std::string_view target = parser.get().target();
      if (target.size() > kTargetLimit) {
        co_await refuse(stream, http::status::uri_too_long);
        refused = true;
        break;
      }
      if (const auto status = framing_refusal(parser.get().base())) {
        co_await refuse(stream, static_cast<http::status>(*status));
        refused = true;
        break;
      }
      // A page of another origin: no route, no session, no WebSocket, no CORS permission.
      if (!origin_allowed(parser.get().base())) {
        co_await refuse(stream, http::status::forbidden);
        refused = true;
        break;
      }
      const bool to_sio = socketio::is_socketio_path(sio, socketio::percent_decode(target.substr(0, target.find('?')), false));
      const std::size_t limit = to_sio ? socketio::max_request_body(sio) : kAppBodyLimit;
      parser.body_limit(limit);
      const bool declared_too_large = parser.content_length() && *parser.content_length() > limit;

      socketio::BodyReading reading;
      if (to_sio) {
        reading = socketio::begin_body(sio, parser.get().base());
        if (reading.overlaps()) {
          co_await socketio::serve_overlap(sio, stream, parser.get().base());
          refused = true;
          break;
        }
      }

      if (beast::iequals(parser.get()[http::field::expect], "100-continue") && !parser.is_done() &&
          !declared_too_large) {
        http::response<http::empty_body> cont{http::status::continue_, parser.get().version()};
        stream.expires_after(kWriteTimeout);
        auto [ec, n] = co_await http::async_write(stream, cont, use_nothrow);
        if (ec) break;
      }

      beast::error_code ec;
      if (declared_too_large) {
        ec = http::error::body_limit;
      } else {
        ec = co_await read_body(stream, buffer, parser);
      }
      if (ec == http::error::body_limit) {
        if (to_sio) {
          co_await socketio::serve_oversize(sio, stream, parser.get().base());
        } else {
          co_await refuse(stream, http::status::payload_too_large);
        }
        refused = true;
        break;
      }
      if (ec) {
        reading.failed();
        if (const auto status = refusal_for(ec, target)) {
          co_await refuse(stream, *status);
          refused = true;
        }
        break;
      }
      reading.finish();

      if (to_sio) {
        const std::string sio_target(target);
        conn.in_socketio = true;
        const bool keep = co_await socketio::serve_request(sio, stream, parser.release());
        conn.in_socketio = false;
        if (!keep) co_return;
        conn.carries_session = socketio::names_polling_session(sio, sio_target);
        continue;
      }
      conn.carries_session = false;
      auto req = parser.release();
      const bool keep = co_await write_response(stream, req, co_await call_app(req, peer_text(stream)));
      if (!keep) break;
    }
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    if (refused) co_await drain(stream);
    stream.close();
  }

  net::awaitable<void> accept_loop() {
    auto self = shared_from_this();
    net::steady_timer backoff(io);
    while (!stopped && acceptor.is_open()) {
      auto [ec, socket] = co_await acceptor.async_accept(use_nothrow);
      if (stopped || ec == net::error::operation_aborted) break;
      if (ec) {
        // A connection reset before it was taken: the next one may be taken at once.
        if (ec == net::error::connection_aborted || ec == net::error::connection_reset) continue;
        if (ec == net::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system)
          shed_pending();
        // Out of resources or similar: try again shortly instead of spinning.
        backoff.expires_after(kAcceptBackoff);
        co_await backoff.async_wait(use_nothrow);
        continue;
      }
      std::string peer = socketio::peer_address(socket);
      std::size_t& from_peer = peer_connections[peer];
      if (from_peer >= limits.max_connections_per_address ||
          (connections.size() >= max_connections && !evict_from_heaviest(peer) && !evict_idle())) {
        if (from_peer == 0) peer_connections.erase(peer);
        beast::error_code ignored;
        socket.close(ignored);
        continue;
      }
      ++from_peer;
      net::co_spawn(io, run_connection(std::move(socket), std::move(peer)), net::detached);
    }
  }

  // Ends shutdown(): waits for the sessions' last packets, then closes what is left.
  net::awaitable<void> finish_shutdown(std::function<void()> done) {
    auto self = shared_from_this();
    net::steady_timer tick(io);
    const auto deadline = std::chrono::steady_clock::now() + kShutdownGrace;
    while ((sio.open_transports() > 0 || !connections.empty()) && std::chrono::steady_clock::now() < deadline) {
      tick.expires_after(std::chrono::milliseconds(10));
      co_await tick.async_wait(use_nothrow);
    }
    beast::error_code ignored;
    for (auto* c : connections) c->stream->socket().close(ignored);
    if (done) done();
  }
};

void DeferredResponse::complete(HttpResponse response) {
  if (result_) return;
  response.deferred.reset();
  result_ = std::move(response);
  if (auto wake = std::move(wake_)) {
    wake_ = nullptr;
    wake();
  }
}

HttpResponse DeferredResponse::take() {
  HttpResponse out = std::move(result_.value());
  result_.reset();
  return out;
}

void DeferredResponse::on_ready(std::function<void()> wake) { wake_ = std::move(wake); }

HttpServer::HttpServer(net::io_context& io, socketio::Server& sio, HttpApp app, HttpLimits limits)
    : impl_(std::make_shared<Impl>(io, sio, std::move(app), limits)) {}

HttpServer::~HttpServer() { stop(); }

void HttpServer::listen(const std::string& host, std::uint16_t port) {
  using Step = ListenError::Step;
  beast::error_code ec;
  const auto address = host == "localhost" ? net::ip::make_address("127.0.0.1") : net::ip::make_address(host, ec);
  if (ec) throw ListenError(readable(ec), Step::address, host, port, "listen address " + host);
  const tcp::endpoint endpoint(address, port);
  auto& acceptor = impl_->acceptor;
  const std::string where = host + ":" + std::to_string(port);
  acceptor.open(endpoint.protocol(), ec);
  if (ec) throw ListenError(readable(ec), Step::socket, host, port, "socket(" + where + ")");
  const std::error_code option_ec =
      platform::prepare_listen_socket(static_cast<std::uintptr_t>(acceptor.native_handle()));
  if (option_ec) {
    acceptor.close();
    throw ListenError(option_ec, Step::options, host, port, "setsockopt(" + where + ")");
  }
  acceptor.bind(endpoint, ec);
  if (ec) {
    acceptor.close();
    throw ListenError(readable(ec), Step::bind, host, port, "bind(" + where + ")");
  }
  acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    acceptor.close();
    throw ListenError(readable(ec), Step::listen, host, port, "listen(" + where + ")");
  }
  impl_->port = acceptor.local_endpoint().port();
  impl_->stopped = false;
  beast::error_code reserve_ec;
  if (!impl_->reserve.is_open()) impl_->reserve.open(tcp::v4(), reserve_ec);
  net::co_spawn(impl_->io, impl_->accept_loop(), net::detached);
}

std::uint16_t HttpServer::port() const { return impl_->port; }

void HttpServer::stop() {
  if (impl_->stopped) return;
  impl_->stopped = true;
  beast::error_code ec;
  impl_->acceptor.close(ec);
  for (auto* c : impl_->connections) c->stream->socket().close(ec);
  // WebSocket sessions and held polls belong to the Socket.IO server.
  impl_->sio.close_all();
}

void HttpServer::shutdown(std::function<void()> done) {
  if (!impl_->stopped) {
    impl_->stopped = true;
    beast::error_code ec;
    impl_->acceptor.close(ec);
    impl_->sio.close_all();
    // Connections between requests end now; those inside a Socket.IO request send their last
    // packets first.
    for (auto* c : impl_->connections)
      if (!c->in_socketio) c->stream->socket().close(ec);
  }
  net::co_spawn(impl_->io, impl_->finish_shutdown(std::move(done)), net::detached);
}

void HttpServer::set_origin_policy(OriginPolicy policy) { impl_->origins = std::move(policy); }

std::size_t HttpServer::connection_count() const { return impl_->connections.size(); }

std::size_t HttpServer::max_connections() const { return impl_->max_connections; }

std::size_t HttpServer::connection_count(const std::string& address) const {
  const auto it = impl_->peer_connections.find(address);
  return it == impl_->peer_connections.end() ? 0 : it->second;
}

}  // namespace zs::web
