/*
 * Turns each HTTP request into one response by matching its path and method, with JSON routes, a
 * connect page and, when a front-end folder was found at construction, its index and assets.
 * make_http_app wraps a shared Routes object in a function; a call goes through answer, which runs
 * route, turns exceptions into a 500 and then adds the cross-origin headers. What the routes
 * report comes from the functions in the context, with a default where one is empty. Saving a game
 * name is the one route whose response may be completed later, so it adds its own cross-origin
 * headers at that moment.
 */
#include "web/routes.hpp"

#include "platform/local_address.hpp"
#include "common/app_constants.hpp"
#include "socketio/http_glue.hpp"
#include "web/connect_page.hpp"
#include "web/static_files.hpp"

#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

namespace zs::web {
namespace {

namespace fs = std::filesystem;

// The closing slash matters: "/assets" alone does not match and ends as a 404, and what follows
// the prefix is a path relative to the assets folder.
constexpr std::string_view kAssetsPrefix = "/assets/";
// Sent in answer to a preflight whatever the path, so it is wider than what a single route takes;
// the route itself still answers 405 to a wrong method.
constexpr std::string_view kAllowedMethods = "DELETE, GET, HEAD, OPTIONS, PATCH, POST, PUT";
constexpr std::string_view kTooManyRenames = "too many renames from this address; try again in a few seconds";

HttpResponse json_response(int status, const Json& body) {
  HttpResponse r;
  r.status = status;
  r.headers["Content-Type"] = "application/json";
  r.body = json::to_wire(body);
  return r;
}

HttpResponse text_response(int status, std::string text) {
  HttpResponse r;
  r.status = status;
  r.headers["Content-Type"] = "text/plain; charset=utf-8";
  r.body = std::move(text);
  return r;
}

// HTTP requires a 405 to name the permitted methods in Allow, so each caller passes the list for
// its own route.
HttpResponse method_not_allowed(std::string_view allow) {
  HttpResponse r = json_response(405, Json{{"detail", "Method Not Allowed"}});
  r.headers["Allow"] = std::string(allow);
  return r;
}

// The body stays empty; the path travels in the file member instead, and the status keeps its
// default.
HttpResponse file_response(const fs::path& file) {
  HttpResponse r;
  r.headers["Content-Type"] = content_type_for(file);
  r.file = file;
  return r;
}

// Returns a pointer into the request's own map, or null when the header is absent, so the result
// must not outlive the request. The lookup uses the name as given, and callers here pass
// lower-case names.
const std::string* header(const HttpRequest& req, const std::string& name) {
  const auto it = req.headers.find(name);
  return it == req.headers.end() ? nullptr : &it->second;
}

// HEAD takes the same branch as GET, so a route that reads must test with this and not compare the
// method with "GET" alone.
bool is_get(const HttpRequest& req) { return req.method == "GET" || req.method == "HEAD"; }

// The last value of `name` in a query, '+' as a space; a member without '=' has the value "".
std::optional<std::string> query_value(std::string_view query, std::string_view name) {
  std::optional<std::string> found;
  // Each round cuts one member off the front until nothing is left, and a later match overwrites
  // an earlier one: "ip=1&ip=2" gives "2". Empty members, as in "a=1&&b=2", are skipped.
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    // The name is decoded before it is compared, so "%69p=1" also counts as ip. Without '=', eq is
    // npos and substr takes the whole member as the name.
    if (socketio::percent_decode(pair.substr(0, eq), true) != name) continue;
    found = eq == std::string_view::npos ? std::string() : socketio::percent_decode(pair.substr(eq + 1), true);
  }
  return found;
}

// One entry of the "detail" list in a 422 answer. The location is a path from the body inwards,
// such as ["body", "name"], and input repeats the value that was found wanting.
Json body_error(std::string_view type, Json loc, std::string_view msg, Json input) {
  Json e = Json::object();
  e["type"] = type;
  e["loc"] = std::move(loc);
  e["msg"] = msg;
  e["input"] = std::move(input);
  return e;
}

// Filled from a body in which both fields were present and were strings. Empty strings pass that
// check, so code that uses them must allow for "".
struct GameNameUpdate {
  std::string executable;
  std::string name;
};

// The body as a GameNameUpdate, or the list of what is wrong with it.
std::pair<std::optional<GameNameUpdate>, Json> parse_game_name_update(const std::string& body) {
  Json errors = Json::array();
  if (body.empty()) {
    errors.push_back(body_error("missing", Json::array({"body"}), "Field required", nullptr));
    return {std::nullopt, errors};
  }
  Json value;
  try {
    value = json::parse(body);
  } catch (const std::exception& e) {
    Json error = body_error("json_invalid", Json::array({"body"}), "JSON decode error", Json::object());
    error["ctx"] = Json{{"error", e.what()}};
    errors.push_back(std::move(error));
    return {std::nullopt, errors};
  }
  if (!value.is_object()) {
    errors.push_back(body_error("model_attributes_type", Json::array({"body"}),
                                "Input should be a valid dictionary or object to extract fields from", value));
    return {std::nullopt, errors};
  }
  GameNameUpdate update;
  // Both fields are checked before returning, so one answer reports every field problem:
  // {"executable": 5} yields a string_type entry for executable and a missing entry for name.
  // Other keys in the object are ignored.
  for (const auto& [key, target] : {std::pair{"executable", &update.executable}, std::pair{"name", &update.name}}) {
    const auto it = value.find(key);
    if (it == value.end()) {
      errors.push_back(body_error("missing", Json::array({"body", key}), "Field required", value));
    } else if (!it->is_string()) {
      errors.push_back(body_error("string_type", Json::array({"body", key}), "Input should be a valid string", *it));
    } else {
      *target = it->get<std::string>();
    }
  }
  if (!errors.empty()) return {std::nullopt, errors};
  return {std::move(update), errors};
}

// Must be owned by a shared_ptr, because set_game_name calls shared_from_this to keep the object
// alive until a save has ended.
class Routes : public std::enable_shared_from_this<Routes> {
 public:
  explicit Routes(RoutesContext context) : ctx_(std::move(context)) {
    std::error_code ec;
    // The error_code overloads keep a bad path from throwing here; the program then runs without a
    // front-end. The path is made absolute so that a later change of the working directory does
    // not move it.
    if (!ctx_.frontend_dir.empty() && fs::is_directory(ctx_.frontend_dir, ec)) {
      frontend_ = fs::absolute(ctx_.frontend_dir, ec);
      if (ec) frontend_.reset();
    }
  }

  HttpResponse answer(const HttpRequest& req) const {
    HttpResponse res;
    try {
      res = route(req);
    } catch (const std::exception&) {
      res = text_response(500, "Internal Server Error");
    }
    // Done after the catch so that a 500 also carries the cross-origin headers; without them a
    // page of another origin could not read the error.
    const auto* origin = header(req, "origin");
    allow_origin(origin ? std::optional<std::string>(*origin) : std::nullopt, res);
    return res;
  }

 private:
  HttpResponse route(const HttpRequest& req) const {
    // Tested before any path, so a preflight succeeds even for a path that would give 404. An
    // OPTIONS request lacking either header is handled like any other method, for example with a
    // 405 on /api/ip.
    if (req.method == "OPTIONS" && header(req, "origin") && header(req, "access-control-request-method")) {
      return preflight(req);
    }
    const std::string& path = req.path;
    // Values that may throw are read before the Json is built: GCC 12 mishandles an exception
    // thrown from inside a braced Json initializer (AddressSanitizer reports the unwinding).
    if (path == "/api/ip") {
      if (!is_get(req)) return method_not_allowed("GET");
      const std::string ip = local_ip();
      return json_response(200, Json{{"ip", ip}});
    }
    if (path == "/api/afterburner-status") {
      if (!is_get(req)) return method_not_allowed("GET");
      const std::string status = ctx_.afterburner_status ? ctx_.afterburner_status() : "ok";
      return json_response(200, Json{{"status", status}});
    }
    if (path == "/api/sources") return is_get(req) ? sources() : method_not_allowed("GET");
    if (path == "/api/server-info") return is_get(req) ? server_info() : method_not_allowed("GET");
    if (path == "/api/set-game-name") return req.method == "POST" ? set_game_name(req) : method_not_allowed("POST");
    if (path == "/connect") return is_get(req) ? connect(req) : method_not_allowed("GET");
    // Without a front-end folder both "/" and the assets fall through to the 404 below.
    if (frontend_) {
      if (path == "/") return is_get(req) ? index() : method_not_allowed("GET");
      const std::string_view raw = raw_path(req);
      if (raw.starts_with(kAssetsPrefix)) {
        if (!is_get(req)) return method_not_allowed("GET, HEAD");
        // The part after the prefix goes on still encoded, since resolve_static_file has to see an
        // encoded slash before decoding hides it. A name it rejects gets the same 404 as one that
        // does not exist.
        const auto file = resolve_static_file(*frontend_ / "assets", raw.substr(kAssetsPrefix.size()));
        return file ? file_response(*file) : not_found();
      }
    }
    return not_found();
  }

  // The path as it came, still percent-encoded: encoded slashes must stay visible.
  static std::string_view raw_path(const HttpRequest& req) {
    if (req.target.empty()) return req.path;
    const std::string_view target = req.target;
    // Cuts off query and fragment: "/assets/app.js?v=2" becomes "/assets/app.js". With neither
    // present, find_first_of gives npos and the whole target is kept.
    return target.substr(0, target.find_first_of("?#"));
  }

  std::string local_ip() const { return ctx_.local_ip ? ctx_.local_ip() : get_local_ip(); }

  HttpResponse sources() const {
    const std::vector<SourceStatus> entries = ctx_.sources ? ctx_.sources() : std::vector<SourceStatus>{};
    Json body = Json::array();
    for (const SourceStatus& entry : entries) {
      Json line = Json::object();
      line["name"] = entry.name;
      line["state"] = std::string(source_state_name(entry.state));
      line["detail"] = entry.detail;
      line["since"] = entry.since;
      body.push_back(std::move(line));
    }
    return json_response(200, body);
  }

  HttpResponse server_info() const {
    Json body = Json::object();
    body["name"] = APP_NAME;
    body["version"] = APP_VERSION;
    body["clients"] = ctx_.client_count ? ctx_.client_count() : std::size_t{0};
    body["auto_start"] = ctx_.auto_start_enabled ? ctx_.auto_start_enabled() : false;
    return json_response(200, body);
  }

  // The store's answer may come later (its file is written on the worker pool): the response
  // is then deferred and completed when the save has ended.
  HttpResponse set_game_name(const HttpRequest& req) const {
    // The body is checked before rename_allowed is asked, so a malformed request gets its 422
    // without that function being called.
    auto [update, errors] = parse_game_name_update(req.body);
    if (!update) return json_response(422, Json{{"detail", errors}});
    if (ctx_.rename_allowed && !ctx_.rename_allowed(req.peer)) {
      // Too many renames from this address: refused before the store sees it.
      Json body = Json::object();
      body["success"] = false;
      body["error"] = std::string(kTooManyRenames);
      HttpResponse r = json_response(429, body);
      r.headers["Retry-After"] = "1";
      return r;
    }
    if (!ctx_.save_custom_name) return json_response(200, Json{{"success", false}});

    auto deferred = std::make_shared<DeferredResponse>();
    const auto* origin = header(req, "origin");
    // The callback may run after this method has returned and the request is gone, so it holds
    // copies of the names and the origin, and a shared_ptr to this object. It sets the origin
    // headers itself because answer() skips a response that is still deferred.
    auto finish = [self = shared_from_this(), deferred, update = *update,
                   origin = origin ? std::optional<std::string>(*origin) : std::nullopt](GameNameSaveResult result) {
      HttpResponse res = self->game_name_answer(update, result);
      allow_origin(origin, res);
      deferred->complete(std::move(res));
    };
    try {
      ctx_.save_custom_name(update->executable, update->name, finish);
    } catch (const std::exception& e) {
      // A throw from the store is fed through the same callback as a reported error, so both give
      // the same answer and console line.
      finish(GameNameSaveResult{false, std::string(e.what())});
    }
    // If the callback has already run, its response is returned as an ordinary one; otherwise the
    // caller gets an empty response that carries the deferred handle.
    if (deferred->ready()) return deferred->take();
    HttpResponse later;
    later.deferred = std::move(deferred);
    return later;
  }

  HttpResponse game_name_answer(const GameNameUpdate& update, const GameNameSaveResult& result) const {
    try {
      // A reported error is thrown to share the handler below with an exception from the emitter.
      // The error is looked at before stored, so it wins if both are set.
      if (result.error) throw std::runtime_error(*result.error);
      if (!result.stored) return json_response(200, Json{{"success", false}});
      // Clients are told after the store has confirmed the save, so a failed save sends no event.
      if (ctx_.emit_game_name_updated) {
        Json payload = Json::object();
        payload["executable"] = update.executable;
        payload["name"] = update.name;
        ctx_.emit_game_name_updated(payload);
      }
      return json_response(200, Json{{"success", true}});
    } catch (const std::exception& e) {
      const std::string text = e.what();
      console("Error setting game name API: " + text);
      Json body = Json::object();
      body["success"] = false;
      body["error"] = text;
      // The status is 200 even here; callers have to read "success" to learn the outcome.
      return json_response(200, body);
    }
  }

  HttpResponse connect(const HttpRequest& req) const {
    const std::string ip = query_value(req.query, "ip").value_or("");
    // The default port applies when the parameter is absent; "port=" is present with an empty
    // value and stays empty.
    const std::string port = query_value(req.query, "port").value_or(std::string(DEFAULT_CONNECT_PORT));
    HttpResponse r;
    r.headers["Content-Type"] = "text/html; charset=utf-8";
    r.body = connect_page_html(ip, port, ctx_.store_host);
    return r;
  }

  HttpResponse index() const {
    const fs::path file = *frontend_ / "index.html";
    std::error_code ec;
    // Looked up on each request, since the folder was checked at construction but the file may be
    // absent. The exception becomes a 500 in answer().
    if (!fs::is_regular_file(file, ec)) throw std::runtime_error("front-end index.html missing");
    return file_response(file);
  }

  static HttpResponse preflight(const HttpRequest& req) {
    HttpResponse r = text_response(200, "OK");
    r.headers["Access-Control-Allow-Methods"] = std::string(kAllowedMethods);
    // Repeats the header names the browser asked for, which permits them all; with none asked for,
    // the header is left out.
    if (const auto* asked = header(req, "access-control-request-headers")) {
      r.headers["Access-Control-Allow-Headers"] = *asked;
    }
    r.headers["Access-Control-Max-Age"] = "600";
    return r;
  }

  // Every origin that reaches the routes is allowed (the HTTP server refused the others), with
  // credentials, so the answer names the request's own origin.
  // (A deferred answer gets it when it is completed; applying it twice changes nothing.)
  static void allow_origin(const std::optional<std::string>& origin, HttpResponse& res) {
    // A deferred response is only a holder at this point; the headers belong on the one that
    // completes it.
    if (!origin || res.deferred) return;
    // A save that finished at once has been through here already in its callback; without this
    // test its Vary would become "Origin, Origin".
    if (res.headers.contains("Access-Control-Allow-Origin")) return;
    res.headers["Access-Control-Allow-Origin"] = *origin;
    res.headers["Access-Control-Allow-Credentials"] = "true";
    // Caches must keep answers for different origins apart. Indexing creates an empty entry when
    // there is none, and an existing value is extended: "Accept" becomes "Accept, Origin".
    auto& vary = res.headers["Vary"];
    vary = vary.empty() ? "Origin" : vary + ", Origin";
  }

  void console(const std::string& line) const {
    if (ctx_.console) {
      ctx_.console(line);
    } else {
      std::cout << line << std::endl;
    }
  }

  RoutesContext ctx_;
  // Absolute path of the front-end, or no value when there is none; index() dereferences it
  // unchecked, so it may be called only when this is set.
  std::optional<fs::path> frontend_;
};

}  // namespace

fs::path frontend_folder(const fs::path& executable_dir) { return executable_dir / "frontend" / "dist"; }

std::string get_local_ip() {
  if (auto ip = platform::route_local_ipv4()) return *ip;
  if (auto ip = platform::host_name_ipv4()) return *ip;
  throw std::runtime_error("no local IPv4 address");
}

std::string get_local_ip(const LanAddressSources& sources) {
  // Sources that throw count as giving nothing, so the host name is still tried after them.
  if (auto ip = find_lan_address(sources).address) return *ip;
  if (auto ip = platform::host_name_ipv4()) return *ip;
  throw std::runtime_error("no local IPv4 address");
}

HttpResponse not_found() { return json_response(404, Json{{"detail", "Not Found"}}); }

HttpApp make_http_app(RoutesContext context) {
  // The returned function holds the shared_ptr, which keeps the Routes alive for as long as a copy
  // of the function exists.
  auto routes = std::make_shared<Routes>(std::move(context));
  return [routes](const HttpRequest& req) { return routes->answer(req); };
}

HttpApp make_http_app() { return make_http_app(RoutesContext{}); }

}  // namespace zs::web
