#include "shell/server_failure.hpp"

#include "shell/catalogue.hpp"
#include "shell/zelvaro_server.hpp"
#include "web/http_server_support.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zs {
namespace {

// The failure that `attempt` throws, as the server thread catches it.
std::exception_ptr failure_of(const std::function<void()>& attempt) {
  try {
    attempt();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

// What HttpServer::listen throws for (host, port).
std::exception_ptr listen_failure(const std::string& host, std::uint16_t port) {
  boost::asio::io_context io;
  socketio::Server sio(io);
  web::HttpServer server(io, sio, web::app_answer);
  return failure_of([&] { server.listen(host, port); });
}

TEST(server_failure, each_failure_in_plain_words) {
  web::RunningServer holder;  // holds a port of 127.0.0.1
  const std::string held = std::to_string(holder.port());
  struct Case {
    std::string name;
    std::exception_ptr failure;
    std::string host, port_text;
    bool port_was_read;
    ServerFailureKind kind;
    std::string en, pt;
  };
  const std::vector<Case> cases = {
      {"port held by another program", listen_failure("127.0.0.1", holder.port()), "127.0.0.1", held, true,
       ServerFailureKind::port_in_use,
       "Port " + held + " is already in use \u2014 set FPS_PORT to use another port",
       "A porta " + held + " j\u00e1 est\u00e1 em uso \u2014 defina FPS_PORT para usar outra porta"},
      {"FPS_PORT not a number", failure_of([] { parse_port("80a0"); }), "0.0.0.0", "80a0", false,
       ServerFailureKind::bad_port,
       "FPS_PORT \"80a0\" is not a port number \u2014 set FPS_PORT to a number from 0 to 65535",
       "FPS_PORT \"80a0\" n\u00e3o \u00e9 um n\u00famero de porta \u2014 defina FPS_PORT com um n\u00famero de 0 a 65535"},
      {"FPS_PORT out of range", failure_of([] { parse_port("65536"); }), "0.0.0.0", "65536", false,
       ServerFailureKind::bad_port,
       "FPS_PORT \"65536\" is not a port number \u2014 set FPS_PORT to a number from 0 to 65535", ""},
      {"FPS_HOST not an address", listen_failure("not-an-address", 0), "not-an-address", "0", true,
       ServerFailureKind::bad_host,
       "FPS_HOST \"not-an-address\" is not an IP address \u2014 set FPS_HOST to an address of this computer, or "
       "leave it unset",
       ""},
      {"FPS_HOST not of this machine", listen_failure("192.0.2.1", 0), "192.0.2.1", "0", true,
       ServerFailureKind::host_unavailable,
       "Address 192.0.2.1 cannot be used on this computer (Cannot assign requested address) \u2014 set FPS_HOST "
       "to one of its addresses, or leave it unset",
       ""},
      {"port the system refuses",
       failure_of([] {
         throw web::ListenError(std::make_error_code(std::errc::permission_denied), web::ListenError::Step::bind,
                                "0.0.0.0", 80, "bind(0.0.0.0:80)");
       }),
       "0.0.0.0", "80", true, ServerFailureKind::port_denied,
       "Port 80 may not be used by this program (" + std::make_error_code(std::errc::permission_denied).message() +
           ") \u2014 set FPS_PORT to use another port",
       ""},
      {"anything else", failure_of([] { throw std::runtime_error("boom"); }), "0.0.0.0", "8000", true,
       ServerFailureKind::other, "The server could not start: boom", "O servidor n\u00e3o p\u00f4de iniciar: boom"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.failure) << c.name;
    const ServerFailure failure = describe_server_failure(c.failure, c.host, c.port_text, c.port_was_read);
    EXPECT_EQ(failure.kind, c.kind) << c.name << ": " << failure.reason;
    EXPECT_EQ(server_failure_text(failure, "en"), c.en) << c.name;
    if (!c.pt.empty()) {
      EXPECT_EQ(server_failure_text(failure, "pt"), c.pt) << c.name;
    }
    const Json texts = server_failure_texts(failure);
    EXPECT_EQ(texts.value("en", ""), c.en) << c.name;
    EXPECT_EQ(texts.value("pt", ""), server_failure_text(failure, "pt")) << c.name;
  }
}

TEST(server_failure, a_server_that_stopped_is_told_as_stopped) {
  struct Case {
    std::string name;
    std::exception_ptr failure;
    bool restarting;
    int failures;
    ServerFailureKind kind;
    std::string en, pt;
  };
  const std::vector<Case> cases = {
      {"out of memory, started again", failure_of([] { throw std::bad_alloc(); }), true, 1,
       ServerFailureKind::stopped_restarting, "Server stopped: std::bad_alloc \u2014 starting it again",
       "Servidor parado: std::bad_alloc \u2014 iniciando de novo"},
      // A start after the stop can fail as a first start does: still a stopped server.
      {"a start that found its port taken",
       failure_of([] {
         throw web::ListenError(std::make_error_code(std::errc::address_in_use), web::ListenError::Step::bind,
                                "127.0.0.1", 8000, "bind(127.0.0.1:8000)");
       }),
       true, 3, ServerFailureKind::stopped_restarting,
       "Server stopped: bind(127.0.0.1:8000): " + std::make_error_code(std::errc::address_in_use).message() +
           " \u2014 starting it again",
       ""},
      {"given up", failure_of([] { throw std::runtime_error("boom"); }), false, 6,
       ServerFailureKind::stopped_for_good,
       "Server stopped: boom \u2014 not started again after 6 failures in a row; quit Zelvaro Server and open it "
       "again",
       "Servidor parado: boom \u2014 n\u00e3o foi iniciado de novo ap\u00f3s 6 falhas seguidas; encerre o "
       "Zelvaro Server e abra-o de novo"},
      {"not a std::exception", failure_of([] { throw 7; }), true, 2, ServerFailureKind::stopped_restarting,
       "Server stopped: unknown error \u2014 starting it again", ""},
  };
  for (const auto& c : cases) {
    const ServerFailure failure = describe_stopped_server(c.failure, "127.0.0.1", "8000", c.restarting, c.failures);
    EXPECT_EQ(failure.kind, c.kind) << c.name;
    EXPECT_EQ(failure.failures, c.failures) << c.name;
    EXPECT_EQ(server_failure_text(failure, "en"), c.en) << c.name;
    if (!c.pt.empty()) {
      EXPECT_EQ(server_failure_text(failure, "pt"), c.pt) << c.name;
    }
  }
}

TEST(server_failure, record_is_empty_until_set) {
  ServerFailureRecord record;
  EXPECT_FALSE(record.get());
  ServerFailure failure;
  failure.kind = ServerFailureKind::port_in_use;
  failure.port = "8000";
  record.set(failure);
  ASSERT_TRUE(record.get());
  EXPECT_EQ(record.get()->port, "8000");
  record.clear();  // serving again
  EXPECT_FALSE(record.get());
}

TEST(catalogue, server_failure_tables_hold_the_same_keys_in_order) {
  ASSERT_EQ(SERVER_FAILURE_TRANSLATIONS[0].language, "pt");
  ASSERT_EQ(SERVER_FAILURE_TRANSLATIONS[1].language, "en");
  for (std::size_t i = 0; i < SERVER_FAILURE_TRANSLATIONS[0].texts.size(); ++i) {
    const auto& pt = SERVER_FAILURE_TRANSLATIONS[0].texts[i];
    const auto& en = SERVER_FAILURE_TRANSLATIONS[1].texts[i];
    EXPECT_EQ(pt.key, en.key) << i;
    EXPECT_EQ(t(pt.key, "pt"), pt.text) << pt.key;
    EXPECT_EQ(t(en.key, "en"), en.text) << en.key;
    for (const auto& table : TRANSLATIONS) {
      for (const auto& entry : table.texts) EXPECT_NE(entry.key, pt.key) << "a key of both tables";
    }
  }
}

TEST(catalogue, fill_text_fills_named_fields_only) {
  struct Case {
    std::string text, expected;
  };
  const std::vector<Case> cases = {
      {"Port {port} in use", "Port 8000 in use"},
      {"{port}{port}", "80008000"},
      {"{host}: {reason}", "h: r {port}"},  // a value is not filled again
      {"{unknown} {port", "{unknown} {port"},
      {"{}", "{}"},
      {"", ""},
      {"tail {", "tail {"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fill_text(c.text, {{"port", "8000"}, {"host", "h"}, {"reason", "r {port}"}}), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace zs
