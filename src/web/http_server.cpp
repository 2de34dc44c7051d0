#include "web/http_server.hpp"

#include "platform/listen_socket.hpp"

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
#include <cctype>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <vector>

namespace zs::web {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

constexpr auto use_nothrow = net::as_tuple(net::use_awaitable);
// Header and body of one request must arrive within this time once its first byte came.
constexpr std::chrono::seconds kRequestTimeout{30};
constexpr std::chrono::seconds kWriteTimeout{30};
// Quiet time allowed between requests, on top of the heartbeat period (a polling client's next
// GET follows the answer of the previous one at once, so this only ends abandoned connections).
constexpr std::chrono::seconds kIdleMargin{15};
constexpr std::size_t kHeaderLimit = 16 * 1024;
constexpr std::size_t kAppBodyLimit = 1024 * 1024;
constexpr std::size_t kFileChunk = 64 * 1024;

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

struct HttpServer::Impl : std::enable_shared_from_this<HttpServer::Impl> {
  Impl(net::io_context& context, socketio::Server& socket_server, HttpApp application)
      : io(context), sio(socket_server), app(std::move(application)), acceptor(context) {}

  net::io_context& io;
  socketio::Server& sio;
  HttpApp app;
  tcp::acceptor acceptor;
  std::uint16_t port = 0;
  bool stopped = false;
  std::unordered_set<beast::tcp_stream*> connections;

  std::chrono::steady_clock::duration idle_timeout() const {
    return sio.options().ping_interval + sio.options().ping_timeout + kIdleMargin;
  }

  // The application's answer, waited for when it comes later (DeferredResponse).
  net::awaitable<HttpResponse> call_app(const http::request<http::string_body>& req) {
    static constexpr std::chrono::seconds kDeferredTimeout{30};
    HttpRequest in;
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

  net::awaitable<void> run_connection(tcp::socket socket) {
    auto self = shared_from_this();
    beast::tcp_stream stream(std::move(socket));
    connections.insert(&stream);
    struct Unregister {
      Impl& impl;
      beast::tcp_stream* s;
      ~Unregister() { impl.connections.erase(s); }
    } unregister{*this, &stream};

    beast::flat_buffer buffer;
    while (!stopped) {
      if (buffer.size() == 0) {
        // Waiting for the next request of a kept-alive connection.
        stream.expires_after(idle_timeout());
        auto [ec, n] = co_await stream.async_read_some(buffer.prepare(4096), use_nothrow);
        if (ec) break;
        buffer.commit(n);
      }
      http::request_parser<http::string_body> parser;
      parser.header_limit(kHeaderLimit);
      // The limit depends on the path, so the declared length is checked once the header is in.
      parser.body_limit(std::numeric_limits<std::uint64_t>::max());
      stream.expires_after(kRequestTimeout);
      {
        auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, use_nothrow);
        if (ec) break;
      }
      const std::string_view target = parser.get().target();
      const bool to_sio = socketio::is_socketio_path(sio, socketio::percent_decode(target.substr(0, target.find('?')), false));
      const std::size_t limit = to_sio ? socketio::max_request_body(sio) : kAppBodyLimit;
      parser.body_limit(limit);
      const bool declared_too_large = parser.content_length() && *parser.content_length() > limit;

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
        stream.expires_after(kRequestTimeout);
        auto [rec, n] = co_await http::async_read(stream, buffer, parser, use_nothrow);
        ec = rec;
      }
      if (ec == http::error::body_limit) {
        if (to_sio) {
          co_await socketio::serve_oversize(sio, stream, parser.get().base());
        } else {
          http::response<http::string_body> res{http::status::payload_too_large, parser.get().version()};
          res.set(http::field::content_type, "text/plain");
          res.body() = "Payload Too Large";
          res.keep_alive(false);
          res.prepare_payload();
          stream.expires_after(kWriteTimeout);
          co_await http::async_write(stream, res, use_nothrow);
        }
        break;
      }
      if (ec) break;

      if (to_sio) {
        const bool keep = co_await socketio::serve_request(sio, stream, parser.release());
        if (!keep) co_return;
        continue;
      }
      auto req = parser.release();
      const bool keep = co_await write_response(stream, req, co_await call_app(req));
      if (!keep) break;
    }
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream.close();
  }

  net::awaitable<void> accept_loop() {
    auto self = shared_from_this();
    net::steady_timer backoff(io);
    while (!stopped && acceptor.is_open()) {
      auto [ec, socket] = co_await acceptor.async_accept(use_nothrow);
      if (stopped || ec == net::error::operation_aborted) break;
      if (ec) {
        // Out of descriptors or similar: try again shortly instead of spinning.
        backoff.expires_after(std::chrono::milliseconds(100));
        co_await backoff.async_wait(use_nothrow);
        continue;
      }
      net::co_spawn(io, run_connection(std::move(socket)), net::detached);
    }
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

HttpServer::HttpServer(net::io_context& io, socketio::Server& sio, HttpApp app)
    : impl_(std::make_shared<Impl>(io, sio, std::move(app))) {}

HttpServer::~HttpServer() { stop(); }

void HttpServer::listen(const std::string& host, std::uint16_t port) {
  beast::error_code ec;
  const auto address = host == "localhost" ? net::ip::make_address("127.0.0.1") : net::ip::make_address(host, ec);
  if (ec) throw std::system_error(ec, "listen address " + host);
  const tcp::endpoint endpoint(address, port);
  auto& acceptor = impl_->acceptor;
  const std::string where = host + ":" + std::to_string(port);
  acceptor.open(endpoint.protocol(), ec);
  if (ec) throw std::system_error(ec, "socket(" + where + ")");
  ec = platform::prepare_listen_socket(static_cast<std::uintptr_t>(acceptor.native_handle()));
  if (ec) {
    acceptor.close();
    throw std::system_error(ec, "setsockopt(" + where + ")");
  }
  acceptor.bind(endpoint, ec);
  if (ec) {
    acceptor.close();
    throw std::system_error(ec, "bind(" + where + ")");
  }
  acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    acceptor.close();
    throw std::system_error(ec, "listen(" + where + ")");
  }
  impl_->port = acceptor.local_endpoint().port();
  impl_->stopped = false;
  net::co_spawn(impl_->io, impl_->accept_loop(), net::detached);
}

std::uint16_t HttpServer::port() const { return impl_->port; }

void HttpServer::stop() {
  if (impl_->stopped) return;
  impl_->stopped = true;
  beast::error_code ec;
  impl_->acceptor.close(ec);
  for (auto* stream : impl_->connections) stream->socket().close(ec);
  // WebSocket sessions and held polls belong to the Socket.IO server.
  impl_->sio.close_all();
}

}  // namespace zs::web
