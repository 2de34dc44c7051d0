/*
 * Checks how the app made by make_http_app serves a front end from disk: / gives the index page,
 * /assets/ gives the files below that folder, and other files are refused. The front_end fixture
 * builds a temporary tree for each test, and app() points a context at it. A response names the
 * file to send instead of holding its bytes, so most tests look at res.file; the last one runs a
 * real HttpServer on the loopback address and reads the bytes over a socket.
 */
#include "web/routes.hpp"
#include "web/static_files.hpp"

#include "socketio/server.hpp"
#include "web/request.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace zs::web {
namespace {

namespace fs = std::filesystem;
using testing::get;

void write_file(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  // The unnamed stream closes at the end of the statement, so the file is complete on return.
  // Binary mode keeps its size equal to content.size().
  std::ofstream(p, std::ios::binary) << content;
}

// <tmp>/install/frontend/dist/{index.html, assets/...} and a secret beside it.
class front_end : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    root_ = fs::temp_directory_path() / ("zs_static_" + std::to_string(rd()));
    dist_ = frontend_folder(root_ / "install");
    write_file(dist_ / "index.html", "<!doctype html><title>front</title>");
    write_file(dist_ / "assets" / "app.js", "console.log(1);");
    write_file(dist_ / "assets" / "style.css", "body{}");
    write_file(dist_ / "assets" / "sub" / "logo.svg", "<svg/>");
    write_file(dist_ / "assets" / "a b.txt", "spaced");
    write_file(dist_ / "secret.txt", "inside dist, outside assets");
    write_file(root_ / "secret.txt", "outside");
    fs::create_directories(root_ / "outside_dir");
    write_file(root_ / "outside_dir" / "secret.txt", "outside");
    std::error_code ec;
    // Creating links may not be permitted, so errors go to ec instead of being thrown. Each call
    // overwrites ec, so symlinks_ tells whether the last link, link_in.js, exists. The links
    // leading out need no flag: their targets must give 404 even when absent.
    fs::create_symlink(root_ / "secret.txt", dist_ / "assets" / "link_out", ec);
    fs::create_directory_symlink(root_ / "outside_dir", dist_ / "assets" / "dir_out", ec);
    fs::create_symlink(dist_ / "assets" / "app.js", dist_ / "assets" / "link_in.js", ec);
    symlinks_ = !ec;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  HttpApp app() const {
    RoutesContext c;
    c.frontend_dir = dist_;
    return make_http_app(std::move(c));
  }

  fs::path root_;
  fs::path dist_;
  bool symlinks_ = false;
};

TEST_F(front_end, serves_index_and_assets) {
  const auto a = app();
  const struct {
    const char* target;
    fs::path file;
    const char* type;
  } cases[] = {
      {"/", "index.html", "text/html; charset=utf-8"},
      {"/assets/app.js", "assets/app.js", "text/javascript; charset=utf-8"},
      {"/assets/style.css?v=3", "assets/style.css", "text/css; charset=utf-8"},
      {"/assets/sub/logo.svg", "assets/sub/logo.svg", "image/svg+xml"},
      {"/assets/a%20b.txt", "assets/a b.txt", "text/plain; charset=utf-8"},
  };
  for (const auto& c : cases) {
    const auto res = a(get(c.target));
    EXPECT_EQ(res.status, 200) << c.target;
    EXPECT_TRUE(res.body.empty()) << c.target;
    // Both sides are made canonical because the temporary folder may itself be reached through a
    // link.
    EXPECT_EQ(fs::canonical(res.file), fs::canonical(dist_ / c.file)) << c.target;
    EXPECT_EQ(res.headers.at("Content-Type"), c.type) << c.target;
  }
  if (symlinks_) {
    EXPECT_EQ(a(get("/assets/link_in.js")).status, 200);  // a link that stays inside is fine
  }
}

TEST_F(front_end, only_root_serves_index) {
  const auto a = app();
  // /secret.txt and /index.html do exist in dist_, so their 404 comes from the routing rule and
  // not from a missing file.
  for (const char* target : {"/index.html", "/secret.txt", "/assets", "/assets/", "/assets/sub", "/assets/sub/",
                             "/assets/missing.js"}) {
    const auto res = a(get(target));
    EXPECT_EQ(res.status, 404) << target;
    EXPECT_TRUE(res.file.empty()) << target;
  }
}

TEST_F(front_end, refuses_paths_that_leave_the_assets_folder) {
  const auto a = app();
  // The length is given because the constructor would otherwise stop at the NUL and leave
  // /assets/app.js, which is served. It counts 14 + 1 + 4 = 19 characters.
  const std::string nul_target = std::string("/assets/app.js\0.png", 19);
  // Several targets would reach an existing file if decoded and joined plainly: sub%2flogo.svg
  // becomes sub/logo.svg, yet an encoded separator is refused. The doubled slash matters because
  // joining an absolute path with fs::path's / operator discards the left side.
  const std::string cases[] = {
      "/assets/../index.html",
      "/assets/../secret.txt",
      "/assets/../../../secret.txt",
      "/assets/%2e%2e/secret.txt",
      "/assets/%2E%2E/%2E%2E/%2E%2E/secret.txt",
      "/assets/.%2e/secret.txt",
      "/assets/sub%2flogo.svg",
      "/assets/sub%2Flogo.svg",
      "/assets/..%2fsecret.txt",
      "/assets/..%5csecret.txt",
      "/assets/..\\secret.txt",
      "/assets/sub\\logo.svg",
      "/assets//etc/passwd",
      "/assets/%2fetc/passwd",
      "/assets/" + (root_ / "secret.txt").generic_string(),
      "/assets/C:/Windows/win.ini",
      "/assets/app.js%00.png",
      nul_target,
      "/assets/./app.js",
      "/assets/link_out",
      "/assets/dir_out/secret.txt",
  };
  for (const auto& target : cases) {
    const auto res = a(get(target));
    EXPECT_EQ(res.status, 404) << target;
    EXPECT_TRUE(res.file.empty()) << target;
    EXPECT_EQ(res.body, R"({"detail":"Not Found"})") << target;
  }
}

TEST_F(front_end, missing_index_is_a_server_error) {
  // The folder remains, so / is still routed and fails with 500, unlike the 404 of an app made
  // without a folder.
  fs::remove(dist_ / "index.html");
  EXPECT_EQ(app()(get("/")).status, 500);
  EXPECT_EQ(app()(get("/assets/app.js")).status, 200);
}

TEST_F(front_end, folder_is_decided_when_the_app_is_made) {
  const fs::path later = root_ / "later" / "dist";
  RoutesContext c;
  // The folder does not exist yet when the app is made, so files written afterwards stay unserved
  // by that app.
  c.frontend_dir = later;
  const auto a = make_http_app(std::move(c));
  write_file(later / "index.html", "late");
  write_file(later / "assets" / "app.js", "late");
  EXPECT_EQ(a(get("/")).status, 404);
  EXPECT_EQ(a(get("/assets/app.js")).status, 404);
  EXPECT_EQ(a(get("/api/server-info")).status, 200);
}

// The last extension decides, without regard to case: a.js.map counts as .map and a.JS as .js.
TEST(static_files, content_types_by_extension) {
  const struct {
    const char* name;
    const char* type;
  } cases[] = {
      {"a.html", "text/html; charset=utf-8"}, {"a.JS", "text/javascript; charset=utf-8"},
      {"a.mjs", "text/javascript; charset=utf-8"}, {"a.css", "text/css; charset=utf-8"},
      {"a.json", "application/json"}, {"a.js.map", "application/json"},
      {"a.png", "image/png"}, {"a.jpeg", "image/jpeg"}, {"a.ico", "image/x-icon"},
      {"a.woff2", "font/woff2"}, {"a.wasm", "application/wasm"},
      {"a.unknown", "application/octet-stream"}, {"noext", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.name), c.type) << c.name;
}

// Through the real server: the file is streamed whole (larger than one chunk) with CORS.
TEST_F(front_end, server_streams_files_with_cors) {
  namespace net = boost::asio;
  namespace http = boost::beast::http;
  std::string big(300 * 1024 + 17, '\0');
  // The letters repeat every 26 bytes, which does not divide a power-of-two chunk size, so a lost
  // or repeated chunk would shift the text and fail the comparison.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  write_file(dist_ / "assets" / "big.js", big);

  net::io_context io;
  socketio::Server sio(io);
  HttpServer server(io, sio, app());
  // A page of another origin, let in by the list.
  const std::vector<std::string> allowed = {"http://web.example"};
  server.set_origin_policy(OriginPolicy(allowed));
  server.listen("127.0.0.1", 0);
  // Started after listen, because run_for returns at once when the io_context has no pending work.
  std::thread runner([&] { io.run_for(std::chrono::seconds(20)); });

  net::io_context client_io;
  net::ip::tcp::socket socket(client_io);
  socket.connect({net::ip::make_address("127.0.0.1"), server.port()});
  boost::beast::flat_buffer buffer;
  // All three requests share one connection, so stray body bytes after the HEAD answer would spoil
  // the GET that follows.
  for (const auto method : {http::verb::get, http::verb::head, http::verb::get}) {
    http::request<http::empty_body> req{method, "/assets/big.js", 11};
    req.set(http::field::host, "127.0.0.1");
    req.set(http::field::origin, "http://web.example");
    http::write(socket, req);
    http::response_parser<http::string_body> parser;
    parser.body_limit(1024 * 1024);
    // A HEAD answer announces 307217 bytes but sends none; without skip the parser would wait for
    // them.
    parser.skip(method == http::verb::head);
    http::read(socket, buffer, parser);
    const auto& res = parser.get();
    EXPECT_EQ(res.result_int(), 200);
    EXPECT_EQ(res[http::field::content_length], std::to_string(big.size()));
    EXPECT_EQ(res[http::field::content_type], "text/javascript; charset=utf-8");
    EXPECT_EQ(res[http::field::access_control_allow_origin], "http://web.example");
    EXPECT_EQ(res.body(), method == http::verb::head ? std::string() : big);
  }
  socket.close();
  // Posted so that the stop runs on the server's own thread. The join must come before the locals
  // it uses are destroyed.
  net::post(io, [&] { server.stop(); io.stop(); });
  runner.join();
}

}  // namespace
}  // namespace zs::web
