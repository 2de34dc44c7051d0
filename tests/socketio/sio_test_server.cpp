// A Socket.IO server for the interop tests: the real server code with test handlers.
// Prints "LISTENING <port>" once bound, then one line per connect and disconnect. SIGINT or
// SIGTERM shut it down as the program does: sessions are closed in order, then it exits.
#include "socketio/server.hpp"
#include "web/http_server.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

namespace {

// Reads the value after option `i` and moves `i` onto it, so the caller's loop goes on with the
// next option. With `--port 8080` at index 1 it returns 8080 and leaves `i` at 2, and the loop's
// `++i` makes it 3. An option that ends the command line has no value, and the process exits from
// here with status 2.
long long number_arg(int argc, char** argv, int& i) {
  if (i + 1 >= argc) {
    std::cerr << "missing value for " << argv[i] << "\n";
    std::exit(2);
  }
  return std::stoll(argv[++i]);
}

}  // namespace

int main(int argc, char** argv) {
  zs::socketio::Options options;
  // The tests of this server speak from one address and test other things than the bounds per
  // address: those are off unless asked for (the --*-per-address and --handshake-* options).
  options.max_sessions_per_address = options.max_sessions;
  // Both session bounds are copied before the arguments are read, so a later `--max-sessions` or
  // `--max-unjoined-sessions` leaves the per-address figures at the default totals; those change
  // only through their own options.
  options.max_unjoined_per_address = options.max_unjoined_sessions;
  options.handshakes_per_second = 1e9;
  options.handshake_burst = 1e9;
  zs::web::HttpLimits limits;
  limits.max_connections_per_address = 1'000'000;
  std::string host = "127.0.0.1";
  // Port 0 lets the operating system choose a free port, which is why the LISTENING line takes its
  // number from `http.port()` and not from this variable.
  long long port = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--port") port = number_arg(argc, argv, i);
    else if (a == "--host" && i + 1 < argc) host = argv[++i];
    else if (a == "--ping-interval") options.ping_interval = std::chrono::milliseconds(number_arg(argc, argv, i));
    else if (a == "--ping-timeout") options.ping_timeout = std::chrono::milliseconds(number_arg(argc, argv, i));
    else if (a == "--connect-timeout") options.connect_timeout = std::chrono::milliseconds(number_arg(argc, argv, i));
    else if (a == "--upgrade-timeout") options.upgrade_timeout = std::chrono::milliseconds(number_arg(argc, argv, i));
    else if (a == "--max-queued-bytes") options.max_queued_bytes = static_cast<std::size_t>(number_arg(argc, argv, i));
    else if (a == "--max-payload") options.max_payload = static_cast<std::size_t>(number_arg(argc, argv, i));
    else if (a == "--max-sessions") options.max_sessions = static_cast<std::size_t>(number_arg(argc, argv, i));
    else if (a == "--max-unjoined-sessions")
      options.max_unjoined_sessions = static_cast<std::size_t>(number_arg(argc, argv, i));
    else if (a == "--max-sessions-per-address")
      options.max_sessions_per_address = static_cast<std::size_t>(number_arg(argc, argv, i));
    else if (a == "--max-unjoined-per-address")
      options.max_unjoined_per_address = static_cast<std::size_t>(number_arg(argc, argv, i));
    else if (a == "--handshakes-per-second")
      options.handshakes_per_second = static_cast<double>(number_arg(argc, argv, i));
    else if (a == "--handshake-burst") options.handshake_burst = static_cast<double>(number_arg(argc, argv, i));
    else if (a == "--max-connections") limits.max_connections = static_cast<std::size_t>(number_arg(argc, argv, i));
    else if (a == "--max-connections-per-address")
      limits.max_connections_per_address = static_cast<std::size_t>(number_arg(argc, argv, i));
    else if (a == "--request-timeout")
      limits.request_timeout = std::chrono::milliseconds(number_arg(argc, argv, i));
    else {
      // `--host` as the last argument ends here too, because its branch requires a following
      // value.
      std::cerr << "unknown option " << a << "\n";
      return 2;
    }
  }

  boost::asio::io_context io;
  zs::socketio::Server sio(io, options);
  using zs::Json;

  sio.on_connect([&](const std::string& sid, const Json& auth) {
    // `std::endl` flushes each line, so a test reading this output through a pipe sees it at once
    // and not when a buffer fills.
    std::cout << "CONNECT " << sid << std::endl;
    sio.emit_to(sid, "auth", auth);
  });
  sio.on_disconnect([](const std::string& sid, std::string_view reason) {
    std::cout << "DISCONNECT " << sid << " " << reason << std::endl;
  });
  sio.on_event("ping", [](const std::string&, const Json&) -> std::optional<Json> { return Json("pong"); });
  sio.on_event("message", [&](const std::string& sid, const Json& args) -> std::optional<Json> {
    sio.emit_args_to(sid, "message-back", args);
    return std::nullopt;
  });
  // Answers with the whole argument array, so the reply can carry several values, where an
  // `on_event` handler returns at most one.
  sio.on_event_args("message-with-ack", [](const std::string&, const Json& args) { return args; });
  sio.on_event("broadcast", [&](const std::string&, const Json& args) -> std::optional<Json> {
    sio.emit("broadcast", args.empty() ? Json() : args[0]);
    return std::nullopt;
  });
  // flood {count, size, volatile}: `count` events "flood" of about `size` bytes each, to all.
  sio.on_event("flood", [&](const std::string&, const Json& args) -> std::optional<Json> {
    // Without an argument the empty object makes each `value` call below use its default: 100
    // events of 10,000 padding characters, not volatile, so about 1 MB to each recipient.
    const Json opts = args.empty() ? Json::object() : args[0];
    const auto count = opts.value("count", 100);
    const auto size = opts.value("size", 10000);
    const bool is_volatile = opts.value("volatile", false);
    // `n` runs from 0 to `count` - 1, so a receiver can tell from the numbers which events are
    // absent or out of order.
    for (int n = 0; n < count; ++n)
      sio.emit("flood", Json{{"n", n}, {"pad", std::string(static_cast<std::size_t>(size), 'x')}}, is_volatile);
    return Json(count);
  });
  sio.on_event("session-count", [&](const std::string&, const Json&) -> std::optional<Json> {
    return Json(sio.session_count());
  });
  sio.on_event_async("disconnect-me", [&](const std::string& sid, const Json&, zs::socketio::Server::Ack ack) {
    // The acknowledgement comes first because the next call ends the session it is meant for;
    // `close-all` below keeps the same order.
    ack(std::nullopt);
    sio.disconnect(sid);
  });
  sio.on_event_async("close-all", [&](const std::string&, const Json&, zs::socketio::Server::Ack ack) {
    ack(std::nullopt);
    sio.close_all();
  });

  zs::web::HttpServer http(io, sio, [](const zs::web::HttpRequest& req) {
    zs::web::HttpResponse r;
    r.headers["Content-Type"] = "text/plain";
    r.body = "app " + req.path;
    return r;
  }, limits);
  try {
    http.listen(host, static_cast<std::uint16_t>(port));
  } catch (const std::exception& e) {
    // A failed bind exits with 1, an unknown option or a missing value with 2; a reader waiting
    // for LISTENING gets no such line in either case.
    std::cerr << e.what() << "\n";
    return 1;
  }
  std::cout << "LISTENING " << http.port() << std::endl;

  boost::asio::signal_set signals(io, SIGINT, SIGTERM);
  // The loop is stopped from the callback given to `shutdown` and not directly here, because
  // closing the sessions needs a loop that still runs. `io.stop()` then makes `io.run()` return,
  // and the process exits with 0.
  signals.async_wait([&](const boost::system::error_code&, int) { http.shutdown([&] { io.stop(); }); });
  io.run();
  return 0;
}
