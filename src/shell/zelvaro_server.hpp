// The process itself: constants, the module-wide state, start-up, the server thread and exit.
#pragma once

#include "common/app_constants.hpp"
#include "common/source_status.hpp"
#include "hub/shared_state.hpp"
#include "readers/lhm_http_reader.hpp"
#include "readers/lhm_reader.hpp"
#include "readers/mahm_reader.hpp"
#include "readers/presentmon_reader.hpp"
#include "readers/rtss_reader.hpp"
#include "shell/server_failure.hpp"

#include "web/http_server.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace boost::asio {
class io_context;
}
namespace zs::socketio {
class Server;
}

namespace zs {

class CustomNamesSaver;
class NameAnnouncer;
class RenameLimits;

// Module-wide state and the reader singletons, created during start-up in this order and kept
// for the life of the process. Creating the readers connects to nothing.
struct Application {
  // `resource_folder` holds the data files shipped with the program (PresentMon.exe).
  explicit Application(const std::filesystem::path& resource_folder);
  ~Application();

  // The service host: the server thread's event loop, the Socket.IO server and the HTTP
  // application, built during start-up and served by the server thread.
  std::unique_ptr<boost::asio::io_context> io;
  std::unique_ptr<socketio::Server> sio;
  web::HttpApp http_app;
  // Custom name saves, written on the server's worker pool; exists while the server thread
  // serves (the routes and the client events use it only there).
  std::unique_ptr<CustomNamesSaver> custom_names;
  // game_name_updated, coalesced and paced; exists while the server thread serves.
  std::unique_ptr<NameAnnouncer> name_announcer;
  // How fast each client and address may rename (the client events and the route share it).
  std::shared_ptr<RenameLimits> rename_limits;

  SharedState state;
  // What each source of values is doing (unix-seconds clock): the readers and probes report
  // into it, GET /api/sources and the panel read it.
  SourceBoard sources;
  RTSSReader rtss_reader;
  PresentMonReader presentmon_reader;  // with its default executable name
  MAHMReader mahm_reader;
  LHMReader lhm_reader;
  // LibreHardwareMonitor's web server at config.json's "lhm_url" (read at start), else at
  // http://127.0.0.1:8085; made during start-up.
  std::unique_ptr<LhmHttpReader> lhm_http_reader;

  // Set while the server thread does not serve because of an error: the panel and the tray
  // tell the user why.
  ServerFailureRecord server_failure;
  // Loops (with their Socket.IO servers) of runs that ended by an error with work left on
  // them: kept, never run again. Usually empty: a failed run's loop is drained and destroyed.
  std::vector<std::pair<std::unique_ptr<socketio::Server>, std::unique_ptr<boost::asio::io_context>>> stopped_services;
  // The web front-end is beside the program: "/" serves the dashboard.
  bool dashboard_present = false;
  // The pages that may use the server besides those always accepted (config.json's
  // "allowed_origins", read at start).
  web::OriginPolicy origins;

  std::filesystem::path storage_path;
  std::filesystem::path config_file;
  std::filesystem::path log_file;
};

// FPS_PORT as a decimal integer (surrounding white space and a leading sign allowed); throws
// std::invalid_argument naming the value otherwise and std::out_of_range outside 0..65535.
std::uint16_t parse_port(std::string_view text);

// Body of the server thread: serves HTTP and Socket.IO on FPS_HOST:FPS_PORT until
// `request_server_stop` is called. A failure is logged as "Server Thread Failed: ...", said
// on standard error in a plain line with what to change ("Port 8000 is already in use — set
// FPS_PORT to use another port") and kept in `app.server_failure` for the panel and tray.
// A failure to start ends the thread. A server that served and then stopped by an error is
// started again on a fresh loop and Socket.IO server after a wait (ServerRestarts: 1 s, 2 s,
// 4 s ... five times in a row at most, a run of a minute starting the count over); each
// failure, restart and the giving up is logged, and `app.server_failure` says "Server stopped"
// until it serves again.
void run_server_thread(Application& app);
// Runs the stop hook on the server thread and ends its event loop; safe from any thread,
// also when the server never started.
void request_server_stop();

// The panel the desktop side shows: the embedded web view where the build has one, else the
// page served on loopback in a browser app window (web/browser_panel.hpp); or that browser
// panel in any case (an executable of the test build that differs only in this).
enum class PanelChoice { platform_default, browser };

int run_main(int argc, char** argv, PanelChoice panel = PanelChoice::platform_default);

}  // namespace zs
