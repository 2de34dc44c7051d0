// The HTTP application: request -> response functions for everything that is not Socket.IO.
// JSON routes under /api, the connect page, and the web front-end when its folder existed at
// start. Every answer carries the cross-origin permission for the request's origin (only the
// origins the HTTP server's policy accepts get this far: web/origin_policy.hpp).
#pragma once

#include "common/lan_address.hpp"
#include "common/source_status.hpp"
#include "json/json.hpp"
#include "web/connect_page.hpp"
#include "web/http_server.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zs::web {

// How a save of a custom name ended. Not stored and no error: the file could not be written
// (the store wrote its own console message). An error: the store refused the save (its text
// goes to the console and into the answer).
struct GameNameSaveResult {
  bool stored = false;
  std::optional<std::string> error;
};

// What the routes need from the rest of the program. An empty function falls back to the
// behaviour noted beside it.
struct RoutesContext {
  // GET /api/ip. Throws when no address can be found (the route then answers 500).
  // Empty: get_local_ip() below.
  std::function<std::string()> local_ip;
  // Size of connected_clients. Empty: 0.
  std::function<std::size_t()> client_count;
  // get_afterburner_status of the sensor chains. Empty: "ok".
  std::function<std::string()> afterburner_status;
  // GET /api/sources: what each source of values is doing, in the board's order. Empty: an
  // empty list.
  std::function<std::vector<SourceStatus>()> sources;
  // is_auto_start_enabled, asked afresh on every request. Empty: false.
  std::function<bool()> auto_start_enabled;
  // save_custom_name(executable, name), its result handed to `done` on the server thread, at
  // once or later (the answer waits for it). May throw instead. Empty: reports failure.
  std::function<void(const std::string& executable, const std::string& name,
                     std::function<void(GameNameSaveResult)> done)>
      save_custom_name;
  // Whether a rename from this peer address (HttpRequest::peer) may go ahead now; a rename it
  // refuses is answered 429 {"success": false, "error": ...} and not stored. Empty: always.
  std::function<bool(const std::string& peer)> rename_allowed;
  // Emits `game_name_updated` with this payload ({"executable", "name"}) to every connected
  // client; returns once the emission has been handed over. Empty: nothing is sent.
  std::function<void(const Json& payload)> emit_game_name_updated;
  // Console line (without newline). Empty: standard output.
  std::function<void(const std::string& line)> console;
  // The front-end folder (index.html and assets/). Served only if it is a folder when the
  // application is made; empty path: no front-end.
  std::filesystem::path frontend_dir;
  // Host of the store page that the connect page links to.
  std::string store_host = std::string(PLAY_STORE_HOST);
};

// The front-end folder of a packaged build: frontend/dist inside the executable's folder.
std::filesystem::path frontend_folder(const std::filesystem::path& executable_dir);

// The route probe, else the host name's address; throws std::runtime_error when both fail.
std::string get_local_ip();

// The address a phone can reach (find_lan_address over `sources`), else the host name's
// address; throws std::runtime_error when neither gives one. What the program's GET /api/ip,
// console line and mDNS record answer.
std::string get_local_ip(const LanAddressSources& sources);

// JSON 404 {"detail":"Not Found"}.
HttpResponse not_found();

HttpApp make_http_app(RoutesContext context);
// Empty context: no front-end, no clients, saves fail. Kept until start-up passes its context.
HttpApp make_http_app();

}  // namespace zs::web
