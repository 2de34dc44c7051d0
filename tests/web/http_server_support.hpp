// What http_server_test.cpp and linux/http_server_test.cpp share: the HTTP server and its
// Socket.IO server on a loop of their own thread, and the status line of a response (one copy
// per test file).
#pragma once

#include "socketio/server.hpp"
#include "web/http_server.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <string>
#include <thread>

namespace zs::web {
namespace {

inline std::string status_line(const std::string& response) { return response.substr(0, response.find("\r\n")); }

inline HttpResponse app_answer(const HttpRequest& req) {
  HttpResponse r;
  r.headers["Content-Type"] = "text/plain";
  r.body = "app " + req.path;
  return r;
}

// Server and Socket.IO server on a loop that runs on its own thread.
struct RunningServer {
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  socketio::Server sio;
  HttpServer http;
  std::thread runner;

  explicit RunningServer(HttpLimits limits = {}, socketio::Options options = {})
      : sio(io, options), http(io, sio, app_answer, limits) {
    http.listen("127.0.0.1", 0);
    runner = std::thread([this] { io.run_for(std::chrono::seconds(60)); });
  }
  ~RunningServer() {
    work.reset();
    io.stop();
    runner.join();
  }
  std::uint16_t port() const { return http.port(); }

  std::size_t connections() {
    std::promise<std::size_t> count;
    boost::asio::post(io, [&] { count.set_value(http.connection_count()); });
    return count.get_future().get();
  }
  // Until the server holds `n` connections; bounded.
  bool wait_connections(std::size_t n) {
    for (int i = 0; i < 500; ++i) {
      if (connections() == n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

}  // namespace
}  // namespace zs::web
