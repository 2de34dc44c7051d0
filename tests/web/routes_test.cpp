/*
 * Checks the HTTP app that make_http_app builds from a RoutesContext by calling it directly with a
 * request and examining the returned response; no server runs here. Fixture supplies callbacks for
 * the context, records what reaches them, and fails or delays on command through its flags. A
 * rename passes through body validation, then the rename limit, then the store, then the
 * announcement, and the refusal tests check that the later stages did not run. The callbacks refer
 * back to the Fixture or to a test's locals, so those must outlive the app that holds them.
 */
#include "web/routes.hpp"

#include "web/request.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zs::web {
namespace {

using testing::get;
using testing::make_request;

struct Saved {
  std::string executable;
  std::string name;
};

// A context whose calls are recorded.
struct Fixture {
  // A call is recorded before its outcome is decided, so refused and failed saves appear here too;
  // a save that throws does not.
  std::vector<Saved> saves;
  std::vector<std::string> emitted;  // payloads as wire text
  std::vector<std::string> console;
  // This flag and those below are read when a callback runs, not when context() is called, so a
  // test may change them after building its app.
  bool save_result = true;
  bool save_throws = false;                // the store throws at once
  std::optional<std::string> save_error;   // the store refuses with this text
  bool answer_later = false;               // the store's answer waits in `held`
  std::vector<std::function<void()>> held;
  bool emit_throws = false;

  // Contexts made here write to this same Fixture through `this`, so it must be neither moved nor
  // destroyed while an app built from one is in use.
  RoutesContext context() {
    RoutesContext c;
    c.local_ip = [] { return std::string("192.168.1.20"); };
    c.client_count = [] { return std::size_t{2}; };
    c.afterburner_status = [] { return std::string("ok"); };
    c.auto_start_enabled = [] { return true; };
    c.save_custom_name = [this](const std::string& e, const std::string& n,
                                std::function<void(GameNameSaveResult)> done) {
      // Thrown before the push_back and before done is called, so a throwing store leaves no
      // record and gives no answer through the callback.
      if (save_throws) throw std::runtime_error("custom names file is not an object");
      saves.push_back({e, n});
      // The outcome is fixed here. With save_result true and a save_error text present, true &&
      // !true gives false, so a refusal never claims success.
      const GameNameSaveResult result{save_result && !save_error, save_error};
      if (answer_later) {
        // Both captures are copies, because the parameters and locals of this call are gone by the
        // time a test runs the entry.
        held.push_back([done, result] { done(result); });
      } else {
        done(result);
      }
    };
    c.emit_game_name_updated = [this](const Json& payload) {
      // Thrown before the payload is recorded, so emitted stays empty when emission fails.
      if (emit_throws) throw std::runtime_error("emit failed");
      emitted.push_back(json::to_wire(payload));
    };
    c.console = [this](const std::string& line) { console.push_back(line); };
    return c;
  }
};

HttpRequest post_name(std::string body) { return make_request("POST", "/api/set-game-name", std::move(body)); }

// Bodies are compared as exact text, so member order and spacing are part of what is checked.
TEST(routes, json_routes_answer_their_bodies) {
  Fixture f;
  const auto app = make_http_app(f.context());
  const struct {
    const char* target;
    const char* body;
  } cases[] = {
      {"/api/ip", R"({"ip":"192.168.1.20"})"},
      {"/api/afterburner-status", R"({"status":"ok"})"},
      {"/api/server-info", R"({"name":"Zelvaro Server","version":"2.1.2","clients":2,"auto_start":true})"},
  };
  for (const auto& c : cases) {
    const auto res = app(get(c.target));
    EXPECT_EQ(res.status, 200) << c.target;
    EXPECT_EQ(res.body, c.body) << c.target;
    EXPECT_EQ(res.headers.at("Content-Type"), "application/json") << c.target;
  }
}

// The callbacks capture the locals by reference. Changing clients from 0 to 5 between two requests
// to one app shows up only if the app asks again instead of keeping values from when it was made.
TEST(routes, server_info_is_built_at_each_request) {
  std::size_t clients = 0;
  bool auto_start = false;
  RoutesContext c;
  c.client_count = [&] { return clients; };
  c.auto_start_enabled = [&] { return auto_start; };
  const auto app = make_http_app(std::move(c));
  EXPECT_EQ(app(get("/api/server-info")).body,
            R"({"name":"Zelvaro Server","version":"2.1.2","clients":0,"auto_start":false})");
  clients = 5;
  auto_start = true;
  EXPECT_EQ(app(get("/api/server-info")).body,
            R"({"name":"Zelvaro Server","version":"2.1.2","clients":5,"auto_start":true})");
}

TEST(routes, address_lookup_failure_is_a_server_error) {
  RoutesContext c;
  // The body only throws, so without the written return type the lambda would return void and
  // could not serve as a callback that yields a string.
  c.local_ip = []() -> std::string { throw std::runtime_error("no local IPv4 address"); };
  const auto res = make_http_app(std::move(c))(get("/api/ip"));
  EXPECT_EQ(res.status, 500);
}

TEST(routes, set_game_name_stores_and_announces_as_sent) {
  Fixture f;
  const auto app = make_http_app(f.context());
  // An empty name is accepted, unlike a missing one, and the executable keeps its capital letters
  // all the way to the store and the announcement.
  const auto res = app(post_name(R"({"executable":"MyGame.EXE","name":""})"));
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, R"({"success":true})");
  ASSERT_EQ(f.saves.size(), 1u);
  EXPECT_EQ(f.saves[0].executable, "MyGame.EXE");
  EXPECT_EQ(f.saves[0].name, "");
  EXPECT_EQ(f.emitted, std::vector<std::string>{R"({"executable":"MyGame.EXE","name":""})"});
}

TEST(routes, set_game_name_past_the_rename_limit_is_429_and_not_stored) {
  Fixture f;
  RoutesContext c = f.context();
  std::vector<std::string> asked;
  c.rename_allowed = [&](const std::string& peer) {
    asked.push_back(peer);
    return peer != "10.0.0.66";
  };
  const auto app = make_http_app(std::move(c));
  const auto from = [](const char* peer, std::string body) {
    HttpRequest r = post_name(std::move(body));
    // The limit is asked about peer, which is set by hand because there is no connection to supply
    // it.
    r.peer = peer;
    return r;
  };
  const auto refused = app(from("10.0.0.66", R"({"executable":"cs2","name":"CS"})"));
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.body, R"({"success":false,"error":"too many renames from this address; try again in a few seconds"})");
  EXPECT_EQ(refused.headers.at("Retry-After"), "1");
  EXPECT_EQ(refused.headers.at("Content-Type"), "application/json");
  EXPECT_TRUE(f.saves.empty());
  EXPECT_TRUE(f.emitted.empty());
  // A malformed body is refused by validation first and takes nothing from the limit.
  EXPECT_EQ(app(from("10.0.0.66", R"({"executable":"cs2"})")).status, 422);
  const auto other = app(from("10.0.0.7", R"({"executable":"cs2","name":"CS"})"));
  EXPECT_EQ(other.status, 200);
  EXPECT_EQ(other.body, R"({"success":true})");
  EXPECT_EQ(f.saves.size(), 1u);
  // Three requests were sent but two addresses are listed, which shows that the 422 request never
  // consulted the limit.
  EXPECT_EQ(asked, (std::vector<std::string>{"10.0.0.66", "10.0.0.7"}));
}

// Failures of the store or the announcement still answer 200; the body's success member carries
// the outcome. A plain false adds neither an error text nor a console line, while an exception or
// a refusal text produces both.
TEST(routes, set_game_name_failure_and_errors) {
  const struct {
    const char* what;
    bool save_result;
    bool save_throws;
    bool emit_throws;
    const char* body;
    std::size_t emitted;
    const char* console;
  } cases[] = {
      {"store reports failure", false, false, false, R"({"success":false})", 0, nullptr},
      {"store throws", true, true, false, R"({"success":false,"error":"custom names file is not an object"})", 0,
       "Error setting game name API: custom names file is not an object"},
      {"store refuses", true, false, false, R"({"success":false,"error":"name is longer than 256 characters"})", 0,
       "Error setting game name API: name is longer than 256 characters"},
      {"emission throws", true, false, true, R"({"success":false,"error":"emit failed"})", 0,
       "Error setting game name API: emit failed"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.save_result = c.save_result;
    f.save_throws = c.save_throws;
    // The table has no column for this text, so the case is picked by its label; whoever renames
    // the label must change this comparison too.
    if (std::string_view(c.what) == "store refuses") f.save_error = "name is longer than 256 characters";
    f.emit_throws = c.emit_throws;
    const auto res = make_http_app(f.context())(post_name(R"({"executable":"cs2","name":"CS"})"));
    EXPECT_EQ(res.status, 200) << c.what;
    EXPECT_EQ(res.body, c.body) << c.what;
    // In the emission case the save itself was made, yet the answer reports failure, because the
    // announcement is attempted before the answer is settled.
    EXPECT_EQ(f.emitted.size(), c.emitted) << c.what;
    if (c.console) {
      EXPECT_EQ(f.console, std::vector<std::string>{c.console}) << c.what;
    } else {
      EXPECT_TRUE(f.console.empty()) << c.what;
    }
  }
}

// Covers a store that answers after the handler has returned. The app then hands back a response
// whose deferred part is filled once the store calls done.
TEST(routes, set_game_name_answer_waits_for_the_store) {
  const struct {
    const char* what;
    bool stored;
    std::optional<std::string> error;
    const char* body;
    std::size_t emitted;
  } cases[] = {
      {"stored", true, std::nullopt, R"({"success":true})", 1},
      {"not written", false, std::nullopt, R"({"success":false})", 0},
      {"refused", false, "at most 10000 custom names can be stored",
       R"({"success":false,"error":"at most 10000 custom names can be stored"})", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.answer_later = true;
    f.save_result = c.stored;
    f.save_error = c.error;
    const auto app = make_http_app(f.context());
    HttpResponse res = app(make_request("POST", "/api/set-game-name", R"({"executable":"cs2","name":"CS"})",
                                        {{"origin", "http://phone.example"}}));
    // This must be an ASSERT, because the next line dereferences deferred and cannot run without
    // it.
    ASSERT_TRUE(res.deferred);
    EXPECT_FALSE(res.deferred->ready());
    EXPECT_TRUE(f.emitted.empty());  // nothing is announced before the name is stored

    ASSERT_EQ(f.held.size(), 1u);
    // Plays the part of the store finishing. It runs done, which completes the answer and, in the
    // stored case, the announcement before this call returns.
    f.held.front()();
    ASSERT_TRUE(res.deferred->ready());
    // The taken answer must carry the cross-origin headers itself, although the request's origin
    // was seen before the store replied.
    const HttpResponse answer = res.deferred->take();
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, c.body);
    EXPECT_EQ(answer.headers.at("Content-Type"), "application/json");
    EXPECT_EQ(answer.headers.at("Access-Control-Allow-Origin"), "http://phone.example");
    EXPECT_EQ(answer.headers.at("Vary"), "Origin");
    EXPECT_EQ(f.emitted.size(), c.emitted);
  }
}

// Each body must be refused before the store is touched. loc is the path to the fault: ["body"]
// when the text as a whole is unusable, ["body","name"] when a single member is.
TEST(routes, set_game_name_refuses_malformed_bodies) {
  const struct {
    std::string body;
    const char* type;
    const char* loc;  // wire text of the first error's loc
  } cases[] = {
      {"", "missing", R"(["body"])"},
      {"not json", "json_invalid", R"(["body"])"},
      {R"({"executable":"a",)", "json_invalid", R"(["body"])"},
      {R"(["a","b"])", "model_attributes_type", R"(["body"])"},
      {R"("text")", "model_attributes_type", R"(["body"])"},
      {"null", "model_attributes_type", R"(["body"])"},
      {"42", "model_attributes_type", R"(["body"])"},
      {R"({"executable":"a"})", "missing", R"(["body","name"])"},
      {R"({"name":"a"})", "missing", R"(["body","executable"])"},
      {R"({})", "missing", R"(["body","executable"])"},
      {R"({"executable":"a","name":5})", "string_type", R"(["body","name"])"},
      {R"({"executable":null,"name":"a"})", "string_type", R"(["body","executable"])"},
      {R"({"executable":["a"],"name":"a"})", "string_type", R"(["body","executable"])"},
      {R"({"executable":"a","name":true})", "string_type", R"(["body","name"])"},
      // Nested past the parser's bound: refused as the body is read (a crash of the whole
      // process before).
      {R"({"executable":"a","name":)" + std::string(25'000, '[') + std::string(25'000, ']') + "}", "json_invalid",
       R"(["body"])"},
      {std::string(50'000, '['), "json_invalid", R"(["body"])"},
  };
  for (const auto& c : cases) {
    Fixture f;
    const auto res = make_http_app(f.context())(post_name(c.body));
    EXPECT_EQ(res.status, 422) << c.body;
    EXPECT_EQ(res.headers.at("Content-Type"), "application/json") << c.body;
    const Json detail = json::parse(res.body).at("detail");
    // Guards the detail[0] reads below. A failure here leaves the whole test, so later bodies are
    // not tried.
    ASSERT_TRUE(detail.is_array() && !detail.empty()) << c.body;
    // Only the first error is compared. For {} both members are missing, so the expected loc also
    // fixes that executable is reported before name.
    EXPECT_EQ(detail[0].at("type").get<std::string>(), c.type) << c.body;
    EXPECT_EQ(json::to_wire(detail[0].at("loc")), c.loc) << c.body;
    EXPECT_TRUE(f.saves.empty()) << c.body;
    EXPECT_TRUE(f.emitted.empty()) << c.body;
  }
}

TEST(routes, refusal_body_names_each_bad_member) {
  Fixture f;
  // The brackets balance, so it is the depth of 300, past the bound of 256, that makes this body
  // invalid.
  const auto deep = make_http_app(f.context())(post_name(std::string(300, '[') + std::string(300, ']')));
  EXPECT_EQ(deep.body,
            R"({"detail":[{"type":"json_invalid","loc":["body"],"msg":"JSON decode error","input":{},)"
            R"("ctx":{"error":"JSON nested deeper than 256 levels"}}]})");
  // For a missing member, input is the whole body received; for a wrong type, as in the next case,
  // it is the offending value alone.
  const auto res = make_http_app(f.context())(post_name(R"({"executable":"a"})"));
  EXPECT_EQ(res.body,
            R"({"detail":[{"type":"missing","loc":["body","name"],"msg":"Field required","input":{"executable":"a"}}]})");
  // Both faults are gathered into one answer instead of stopping at the first. The unknown member
  // extra is no error, though it shows up in the echoed input.
  const auto both = make_http_app(f.context())(post_name(R"({"executable":1,"extra":true})"));
  EXPECT_EQ(both.body,
            R"({"detail":[{"type":"string_type","loc":["body","executable"],"msg":"Input should be a valid string","input":1},)"
            R"({"type":"missing","loc":["body","name"],"msg":"Field required","input":{"executable":1,"extra":true}}]})");
}

// A known path with the wrong method gives 405 and names the allowed one; 404 is for paths without
// a route.
TEST(routes, wrong_method_and_unknown_path) {
  Fixture f;
  const auto app = make_http_app(f.context());
  const auto wrong = app(get("/api/set-game-name"));
  EXPECT_EQ(wrong.status, 405);
  EXPECT_EQ(wrong.headers.at("Allow"), "POST");
  EXPECT_EQ(app(make_request("POST", "/api/ip")).status, 405);
  const auto missing = app(get("/api/nothing"));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, R"({"detail":"Not Found"})");
}

TEST(routes, cors_names_the_origin_on_every_answer) {
  Fixture f;
  RoutesContext c = f.context();
  // Forces the 500 entry below, since the Fixture's own lookup succeeds.
  c.local_ip = []() -> std::string { throw std::runtime_error("offline"); };
  const auto app = make_http_app(std::move(c));
  const std::map<std::string, std::string> origin{{"origin", "http://phone.example:5173"}};
  // The requests cover different outcomes, so the headers are checked on error answers as well as
  // on successes. The last one passes validation and is stored.
  const HttpRequest requests[] = {
      get("/api/server-info", origin),                                               // 200
      get("/nowhere", origin),                                                       // 404
      make_request("POST", "/api/set-game-name", "[]", origin),                      // 422
      get("/api/ip", origin),                                                        // 500
      make_request("DELETE", "/api/server-info", {}, origin),                        // 405
      make_request("POST", "/api/set-game-name", R"({"executable":"a","name":"b"})", origin),
  };
  for (const auto& req : requests) {
    const auto res = app(req);
    EXPECT_EQ(res.headers.at("Access-Control-Allow-Origin"), "http://phone.example:5173") << req.target;
    EXPECT_EQ(res.headers.at("Access-Control-Allow-Credentials"), "true") << req.target;
    EXPECT_EQ(res.headers.at("Vary"), "Origin") << req.target;
  }
  // Without an origin the request is not cross-origin and gets no permission headers.
  EXPECT_FALSE(app(get("/api/server-info")).headers.contains("Access-Control-Allow-Origin"));
}

TEST(routes, cors_preflight_allows_any_method_and_header) {
  Fixture f;
  const auto app = make_http_app(f.context());
  // /anything has no route, yet 200 is expected for it too, so a preflight is answered whether or
  // not the path exists.
  for (const char* target : {"/api/set-game-name", "/api/ip", "/anything"}) {
    const auto res = app(make_request("OPTIONS", target, {},
                                      {{"origin", "https://web.example"},
                                       {"access-control-request-method", "POST"},
                                       {"access-control-request-headers", "content-type, x-custom"}}));
    EXPECT_EQ(res.status, 200) << target;
    EXPECT_EQ(res.headers.at("Access-Control-Allow-Origin"), "https://web.example") << target;
    EXPECT_EQ(res.headers.at("Access-Control-Allow-Credentials"), "true") << target;
    // The method list is the full set although the request asked for POST alone, while the header
    // list repeats the request's own text.
    EXPECT_EQ(res.headers.at("Access-Control-Allow-Methods"), "DELETE, GET, HEAD, OPTIONS, PATCH, POST, PUT");
    EXPECT_EQ(res.headers.at("Access-Control-Allow-Headers"), "content-type, x-custom");
  }
  // A preflight to the rename route must not perform a rename.
  EXPECT_TRUE(f.saves.empty());
}

TEST(routes, sources_lists_the_board_at_each_request) {
  // The board reads this local through its clock callback, so the test moves time by changing it.
  std::int64_t now = 1767400000;
  SourceBoard board([&now] { return now; }, {"afterburner", "presentmon", "acpi"});
  RoutesContext c;
  c.sources = [&board] { return board.list(); };
  const auto app = make_http_app(std::move(c));
  // Names given to the constructor are listed in that order before anything has reported, stamped
  // with the clock's 1767400000.
  EXPECT_EQ(app(get("/api/sources")).body,
            R"j([{"name":"afterburner","state":"absent","detail":"not checked yet","since":1767400000},)j"
            R"j({"name":"presentmon","state":"absent","detail":"not checked yet","since":1767400000},)j"
            R"j({"name":"acpi","state":"absent","detail":"not checked yet","since":1767400000}])j");

  // Advanced before the reports, so reported sources show 1767400000 + 30 = 1767400030, while
  // afterburner, which reports nothing, keeps its first stamp.
  now += 30;
  board.report("presentmon", SourceState::needs_permission, "access denied (exit 5)");
  board.report("acpi", SourceState::ok, "CPU temperature read");
  // This name was not given to the constructor; it joins the end of the list instead of being
  // rejected.
  board.report("lhm_http", SourceState::failed, "HTTP 401 from http://127.0.0.1:8085");  // a later source
  const auto res = app(get("/api/sources", {{"origin", "http://phone.example:5173"}}));
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.headers.at("Content-Type"), "application/json");
  EXPECT_EQ(res.headers.at("Access-Control-Allow-Origin"), "http://phone.example:5173");
  EXPECT_EQ(res.body,
            R"j([{"name":"afterburner","state":"absent","detail":"not checked yet","since":1767400000},)j"
            R"j({"name":"presentmon","state":"needs_permission","detail":"access denied (exit 5)","since":1767400030},)j"
            R"j({"name":"acpi","state":"ok","detail":"CPU temperature read","since":1767400030},)j"
            R"j({"name":"lhm_http","state":"failed","detail":"HTTP 401 from http://127.0.0.1:8085","since":1767400030}])j");

  const auto post = app(make_request("POST", "/api/sources"));
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(post.headers.at("Allow"), "GET");
  EXPECT_EQ(app(make_request("HEAD", "/api/sources")).status, 200);
}

TEST(routes, empty_context_still_answers) {
  // With no callbacks set, the routes tried here fall back to neutral values: 0 clients,
  // auto-start off, an empty source list. A rename answers false because nothing stored it, and /
  // is 404 because no front-end folder is set.
  const auto app = make_http_app();
  EXPECT_EQ(app(get("/api/server-info")).body,
            R"({"name":"Zelvaro Server","version":"2.1.2","clients":0,"auto_start":false})");
  EXPECT_EQ(app(post_name(R"({"executable":"a","name":"b"})")).body, R"({"success":false})");
  EXPECT_EQ(app(get("/")).status, 404);
  EXPECT_EQ(app(get("/api/sources")).body, "[]");
}

}  // namespace
}  // namespace zs::web
