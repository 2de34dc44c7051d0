// The HTTP request path without sockets: raw request bytes through Beast's request parser (with
// the server's header and body bounds and its framing checks, several requests kept alive on one
// connection), turned into the application's request as the server does, answered by the routes
// and the front-end folder, and the answer serialised. A file answer must lie inside the
// front-end folder.
#include "fuzz_support.hpp"

#include "json/json.hpp"
#include "socketio/http_glue.hpp"
#include "web/http_framing.hpp"
#include "web/routes.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>

#include <cctype>
#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;

// The server's bounds for requests outside the Socket.IO path.
constexpr std::size_t kHeaderLimit = 16 * 1024;
constexpr std::size_t kAppBodyLimit = 1024 * 1024;
constexpr int kRequestsPerInput = 8;

struct Frontend {
  fs::path dir;
  fs::path assets;
  fs::path index;
};

void make_file(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  zs::fuzz::write_file(file, text);
}

// A front-end folder with a few assets, a link inside it and links that lead out of it.
const Frontend& frontend() {
  static const Frontend f = [] {
    Frontend out;
    const fs::path root = zs::fuzz::scratch_folder();
    out.dir = root / "frontend" / "dist";
    out.assets = out.dir / "assets";
    out.index = out.dir / "index.html";
    make_file(out.index, "<!doctype html><title>panel</title>");
    make_file(out.assets / "index-3f9a.js", "console.log(1)");
    make_file(out.assets / "index-3f9a.css", "body{}");
    make_file(out.assets / "fonts" / "inter.woff2", "wOF2");
    make_file(out.assets / "logo.svg", "<svg/>");
    make_file(out.assets / "with space.txt", "x");
    make_file(root / "frontend" / "secret.txt", "outside");
    make_file(root / "secret.json", "{}");
    fs::create_directories(out.assets / "empty");
    fs::create_symlink("index-3f9a.js", out.assets / "inside-link.js");
    fs::create_symlink("../../secret.txt", out.assets / "escape.txt");
    fs::create_symlink(root, out.assets / "root");
    out.dir = fs::canonical(out.dir);
    out.assets = fs::canonical(out.assets);
    out.index = fs::canonical(out.index);
    return out;
  }();
  return f;
}

const zs::web::HttpApp& app() {
  static std::map<std::string, std::string> saved;
  static const zs::web::HttpApp a = [] {
    zs::web::RoutesContext ctx;
    ctx.local_ip = [] { return std::string("127.0.0.1"); };
    ctx.client_count = [] { return std::size_t{2}; };
    ctx.afterburner_status = [] { return std::string("ok"); };
    ctx.auto_start_enabled = [] { return true; };
    // Answers at once, as a save that ended before the route returned; the three outcomes of
    // a save (stored, refused with an error, not written) each follow from the input.
    ctx.save_custom_name = [](const std::string& executable, const std::string& name,
                              std::function<void(zs::web::GameNameSaveResult)> done) {
      zs::web::GameNameSaveResult result;
      if (executable.empty()) {
        result.error = "cannot replace custom_game_names.json";
      } else {
        if (saved.size() > 1000) saved.clear();
        saved[executable] = name;
        result.stored = !name.empty();
      }
      done(std::move(result));
    };
    ctx.emit_game_name_updated = [](const zs::Json& payload) { (void)zs::json::to_wire(payload); };
    ctx.console = [](const std::string&) {};
    ctx.frontend_dir = frontend().dir;
    return zs::web::make_http_app(std::move(ctx));
  }();
  return a;
}

// As the HTTP server hands a request to the application.
zs::web::HttpRequest to_app_request(const http::request<http::string_body>& req) {
  zs::web::HttpRequest in;
  in.method = std::string(req.method_string());
  in.target = std::string(req.target());
  const std::string_view target = in.target;
  const auto qm = target.find('?');
  in.path = zs::socketio::percent_decode(target.substr(0, qm), false);
  if (qm != std::string_view::npos) in.query = std::string(target.substr(qm + 1));
  for (const auto& field : req) {
    std::string name(field.name_string());
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto [it, fresh] = in.headers.emplace(std::move(name), std::string(field.value()));
    if (!fresh) {
      it->second += ", ";
      it->second += field.value();
    }
  }
  in.body = req.body();
  return in;
}

bool inside(const fs::path& file, const fs::path& folder) {
  const auto rel = file.lexically_relative(folder);
  return !rel.empty() && *rel.begin() != "..";
}

void answer(const http::request<http::string_body>& req) {
  const zs::web::HttpResponse out = app()(to_app_request(req));
  ZS_FUZZ_CHECK(out.status >= 100 && out.status <= 599);
  // Every save here ends before the route returns, so no answer is left for later.
  ZS_FUZZ_CHECK(!out.deferred);
  if (!out.file.empty()) {
    std::error_code ec;
    const fs::path real = fs::canonical(out.file, ec);
    ZS_FUZZ_CHECK(!ec);
    ZS_FUZZ_CHECK(fs::is_regular_file(real));
    ZS_FUZZ_CHECK(real == frontend().index || inside(real, frontend().assets));
  }
  http::response<http::string_body> res{static_cast<http::status>(out.status), req.version()};
  for (const auto& [name, value] : out.headers) res.set(name, value);
  res.keep_alive(req.keep_alive());
  res.body() = out.body;
  res.prepare_payload();
  std::ostringstream wire;
  wire << res;
  ZS_FUZZ_CHECK(!wire.str().empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::size_t offset = 0;
  for (int n = 0; n < kRequestsPerInput && offset < size; ++n) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(kAppBodyLimit);
    parser.eager(true);
    boost::beast::error_code ec;
    const std::size_t used = parser.put(boost::asio::buffer(data + offset, size - offset), ec);
    // A framing the server refuses (web/http_framing.hpp) ends the connection before the body.
    if (parser.is_header_done()) {
      const auto refusal = zs::web::framing_refusal(parser.get().base());
      if (refusal) {
        ZS_FUZZ_CHECK(*refusal == 400 || *refusal == 501);
        break;
      }
    }
    // An error or a request cut short ends the connection, as the server's read does.
    if (ec || !parser.is_done()) break;
    ZS_FUZZ_CHECK(used > 0 && used <= size - offset);
    offset += used;
    const auto req = parser.release();
    answer(req);
    if (!req.keep_alive()) break;
  }
  return 0;
}
