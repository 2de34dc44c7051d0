#include "shell/zelvaro_server.hpp"

#include "common/donation.hpp"
#include "desktop/panel_records.hpp"
#include "desktop/qr_image.hpp"
#include "desktop/server_gui.hpp"
#include "desktop/tray_icon.hpp"
#include "desktop/tray_menu.hpp"
#include "hub/broadcast_loop.hpp"
#include "hub/client_channel.hpp"
#include "hub/cpu_temp_probes.hpp"
#include "hub/name_announcer.hpp"
#include "hub/rename_limits.hpp"
#include "hub/sensor_chains.hpp"
#include "hub/system_counters.hpp"
#include "platform/descriptor_limit.hpp"
#include "platform/display.hpp"
#include "platform/browser.hpp"
#include "platform/foreground.hpp"
#include "platform/process_env.hpp"
#include "platform/process_identity.hpp"
#include "platform/single_instance.hpp"
#include "platform/message_box.hpp"
#include "platform/termination.hpp"
#include "platform/wmi.hpp"
#include "readers/custom_names.hpp"
#include "shell/address_sources.hpp"
#include "shell/auto_start.hpp"
#include "shell/catalogue.hpp"
#include "shell/frame_capture_grant.hpp"
#include "platform/frame_capture_rights.hpp"
#include "shell/instance_message.hpp"
#include "shell/logging.hpp"
#include "shell/open_addresses.hpp"
#include "shell/paths.hpp"
#include "shell/server_restarts.hpp"
#include "shell/settings.hpp"
#include "socketio/server.hpp"
#include "web/browser_panel.hpp"
#include "web/http_server.hpp"
#include "web/mdns_advertiser.hpp"
#include "web/routes.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace zs {
namespace {

namespace asio = boost::asio;

// The running server, reachable from other threads only to ask it to stop.
std::mutex g_server_mutex;
asio::io_context* g_server_io = nullptr;
std::function<void()> g_stop_server;  // runs on the server thread
bool g_stop_requested = false;

// Stop hook: the broadcast loop and the panel routine end at their next check.
void shutdown_event(Application& app) { app.state.monitoring_active = false; }

// The desktop side's calls, bound to the real settings file, start-with-login, catalogue,
// address probe, QR picture, browser, log and GUI facilities.
desktop::DesktopDeps real_desktop_deps(Application& app, PanelChoice panel) {
  desktop::DesktopDeps deps;
  deps.state = &app.state;
  deps.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  const auto config_file = app.config_file;
  deps.load_config = [config_file] { return load_config(config_file); };
  deps.save_config = [config_file](const Json& config) { save_config(config_file, config); };
  deps.is_set = [](const Json& value) { return is_set(value); };
  deps.is_auto_start_enabled = [] { return is_auto_start_enabled(); };
  deps.enable_auto_start = [config_file] { return enable_auto_start(config_file); };
  deps.disable_auto_start = [] { return disable_auto_start(); };
  deps.system_language = [] { return get_system_language(); };
  deps.t = [](std::string_view key) { return t(key); };
  // The address a phone can reach, the same choice as GET /api/ip's (shell/address_sources.hpp).
  const LanAddressSources addresses = system_address_sources(config_file);
  deps.address_choice = [addresses] { return find_lan_address(addresses); };
  deps.local_ip = [addresses] { return find_lan_address(addresses).address.value_or("127.0.0.1"); };
  deps.port_text = [] { return platform::get_env("FPS_PORT").value_or("8000"); };
  deps.server_failure = [app = &app]() -> Json {
    const std::optional<ServerFailure> failure = app->server_failure.get();
    return failure ? server_failure_texts(*failure) : Json();
  };
  deps.sources = [board = &app.sources] { return board->list(); };
  if (platform::FRAME_CAPTURE_FIX_AVAILABLE) {
    deps.frame_capture = std::make_shared<desktop::FrameCaptureFix>(
        [] { return start_grant(platform::executable_path(), system_elevation()); },
        [app = &app] { return app->presentmon_reader.denied(); }, [app = &app] { app->presentmon_reader.retry_now(); },
        [](std::string_view key, std::string_view lang) { return t(key, lang); });
  }
  deps.make_qr = [](const std::string& ip, const std::string& port) {
    return desktop::qr_png_base64(desktop::qr_target_address(ip, port));
  };
  deps.open_browser = [](const std::string& url) { platform::open_in_browser(url); };
  deps.donation_url = desktop::donation_page_address(DONATION_HOST, DONATION_ACCOUNT);
  deps.log_info = [](std::string_view message) { log_info(message); };
  deps.log_error = [](std::string_view message) { log_error(message); };
  deps.log_error_with_details = [](std::string_view message, std::exception_ptr failure) {
    log_error_with_details(message, failure);
  };
  deps.exit_process = [] { platform::end_process_now(0); };
  if (panel == PanelChoice::platform_default && platform::embedded_web_view_available()) {
    deps.run_panel = [](const platform::PanelWindowOptions& options, platform::BridgeHandler bridge,
                        std::function<void(platform::PanelWindow&)> background) {
      platform::run_panel(options, std::move(bridge), std::move(background));
    };
  } else {
    deps.run_panel = [](const platform::PanelWindowOptions& options, platform::BridgeHandler bridge,
                        std::function<void(platform::PanelWindow&)> background) {
      web::BrowserPanelDeps host;
      host.open_window = [](const std::string& url, int width, int height) {
        platform::open_app_window(url, width, height);
      };
      web::run_browser_panel(options, std::move(bridge), std::move(background), std::move(host));
    };
  }
  deps.web_data_folder = app.storage_path / "webview";
  deps.create_tray_icon = [] { return desktop::create_tray_icon(); };
  deps.run_tray_icon = [](const platform::TrayIconSpec& icon_spec) { platform::run_tray_icon(icon_spec); };
  return deps;
}

// With a display: the server thread, the panel controller on the main thread, the tray
// thread, then the panel until its loop ends. The threads are daemons: the process ends
// with the panel, whatever they are doing.
[[noreturn]] void run_desktop(std::unique_ptr<Application> app, bool hidden,
                              const std::filesystem::path& resources, PanelChoice panel) {
  try {
    // SIGINT/SIGTERM (a logout, a kill) end the desktop program at once, as Quit does.
    platform::exit_on_termination_signal();
    std::thread([app = app.get()] { run_server_thread(*app); }).detach();
    auto gui = std::make_unique<desktop::ServerGUI>(
        desktop::panel_page_url(desktop::panel_page_file(resources)), real_desktop_deps(*app, panel));
    std::thread([gui = gui.get()] { desktop::run_tray(*gui); }).detach();
    gui->start(hidden);
    // The routine and the tray still refer to the controller.
    (void)gui.release();
  } catch (const std::exception& e) {
    log_critical_with_details(std::string("Main Loop Failed: ") + e.what(), std::current_exception());
    platform::show_message_box("Critical Error: " + std::string(e.what()), "Zelvaro Server Error", 16);
  }
  (void)app.release();
  platform::end_process_now(0);
}

}  // namespace

std::uint16_t parse_port(std::string_view text) {
  auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  std::string_view digits = text;
  while (!digits.empty() && is_space(digits.front())) digits.remove_prefix(1);
  while (!digits.empty() && is_space(digits.back())) digits.remove_suffix(1);
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  const bool all_digits = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) {
    return c >= '0' && c <= '9';
  });
  if (!all_digits) {
    throw std::invalid_argument("FPS_PORT is not a decimal number: '" + std::string(text) + "'");
  }
  unsigned long value = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc{} || ptr != digits.data() + digits.size() || (negative && value != 0) ||
      value > 65535) {
    throw std::out_of_range("FPS_PORT is out of range (0-65535): '" + std::string(text) + "'");
  }
  return static_cast<std::uint16_t>(value);
}

namespace {

using namespace std::chrono_literals;

// The fault switch of the whole-program tests, off unless ZS_SERVER_FAULT_FILE names a file:
// while that file exists a start of the server fails, and a serving loop ends by an error
// within a quarter of a second, through the same path as any error that leaves the loop
// (std::bad_alloc under a memory limit, say). Only someone who can set the program's
// environment and write that file can use it; nothing reaches it from the network.
class FaultSwitch {
 public:
  explicit FaultSwitch(asio::io_context& io) : timer_(io) {
    if (auto file = platform::get_env("ZS_SERVER_FAULT_FILE"); file && !file->empty()) file_ = *file;
  }
  void check_at_start() const {
    if (on()) throw std::runtime_error("fault switch: " + file_ + " exists");
  }
  void watch() {
    if (file_.empty()) return;
    timer_.expires_after(250ms);
    // A plain handler, not a coroutine: what it throws leaves io.run().
    timer_.async_wait([this](const boost::system::error_code& ec) {
      if (ec) return;
      check_at_start();
      watch();
    });
  }

 private:
  bool on() const {
    std::error_code ec;
    return !file_.empty() && std::filesystem::exists(file_, ec);
  }
  std::string file_;
  asio::steady_timer timer_;
};

// Runs what is left on a loop whose run ended by an error (the connections' and sessions'
// closing, the tasks that were cancelled), for a bounded time: true when nothing is left, so
// the loop and its Socket.IO server may be destroyed.
// `each_round` runs before each round (a task that was between two waits when it was cancelled
// is cancelled again at its next).
bool drain_loop(asio::io_context& io, std::chrono::steady_clock::duration limit,
                const std::function<void()>& each_round) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (int round = 0; round < 100; ++round) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return false;
    each_round();
    io.restart();
    try {
      io.run_for(until - now);
    } catch (...) {
      continue;  // another handler failed: on with the rest
    }
    if (io.stopped()) return true;
  }
  return false;
}

std::condition_variable g_stop_wake;

// Waits `wait` unless a stop is asked for meanwhile; false when it is.
bool wait_unless_stopped(std::chrono::milliseconds wait) {
  std::unique_lock lock(g_server_mutex);
  return !g_stop_wake.wait_for(lock, wait, [] { return g_stop_requested; });
}

// One run of the server on app.io and app.sio: returns when asked to stop, throws when it
// cannot start or when its loop ends by an error. `serving` is called once it listens, with
// the port. When the loop failed, `drained` says whether nothing was left on it.
void serve(Application& app, const std::string& host, std::uint16_t port,
           const std::function<void(std::uint16_t)>& serving, bool& drained) {
  asio::io_context& io = *app.io;
  drained = true;  // nothing is on the fresh loop until it listens
  FaultSwitch fault(io);
  fault.check_at_start();
  // Blocking work off the event loop: one call per CPU-temperature step at most (four
  // steps), one nvidia-smi run and one custom names write, so none of them waits behind a
  // call that hangs.
  asio::thread_pool workers(6);
  // Custom names files are read and written there, off the event loop, at most one write a
  // second (the saves of the second between go out together).
  CustomNamesSaverOptions pacing;
  pacing.min_spacing = std::chrono::seconds(1);
  pacing.now = [] { return std::chrono::steady_clock::now(); };
  pacing.post_after = [&io](std::chrono::milliseconds delay, std::function<void()> job) {
    auto timer = std::make_shared<asio::steady_timer>(io, delay);
    timer->async_wait([timer, job = std::move(job)](const boost::system::error_code&) { job(); });
  };
  pacing.report = [](std::string_view line) { log_error(line); };
  app.custom_names = std::make_unique<CustomNamesSaver>(
      [&workers](std::function<void()> job) { asio::post(workers, std::move(job)); },
      [&io](std::function<void()> job) { asio::post(io, std::move(job)); }, GAME_NAME_MAPPING,
      std::filesystem::path(CUSTOM_NAMES_FILE), CustomNamesFileWriter{}, std::move(pacing));
  // game_name_updated through the Socket.IO server of this run.
  app.name_announcer = std::make_unique<NameAnnouncer>(
      io.get_executor(), [&app](const Json& payload) { app.sio->emit("game_name_updated", payload); });
  struct ForgetSaver {
    Application& app;
    ~ForgetSaver() {
      app.custom_names.reset();  // before the pool it posts to goes
      app.name_announcer.reset();
    }
  } forget_saver{app};
  web::HttpServer http(io, *app.sio, app.http_app);
  http.set_origin_policy(app.origins);
  http.listen(host, port);
  drained = false;
  std::cout << "Server listening on " << host << ":" << http.port() << std::endl;
  std::string lan_ip;
  try {
    lan_ip = web::get_local_ip(system_address_sources(app.config_file));
  } catch (const std::exception&) {
    // No network address: only this PC's is named.
  }
  std::cout << open_addresses_line(host, http.port(), lan_ip, app.dashboard_present) << std::endl;

  auto probes = std::make_shared<CpuTempProbes>();
  probes->set_reporters(SourceReporter(app.sources, "ohm_wmi"), SourceReporter(app.sources, "acpi"));
  SensorChains chains(workers.get_executor(), app.mahm_reader, app.lhm_reader, app.lhm_http_reader.get(),
                      std::move(probes), &app.sources);
  SystemCounters counters;
  counters.set_reporter(SourceReporter(app.sources, "system_counters"));

  // Start hook: the broadcast loop first, so it runs whatever happens after it.
  BroadcastDeps deps(app.state);
  deps.latest_processes = [&app] { return app.presentmon_reader.get_latest_processes(); };
  deps.foreground_pid = [] { return platform::foreground_process_id(); };
  deps.sensors.read_all_stats = [&app] { return app.mahm_reader.read_all_stats(); };
  deps.sensors.cpu_load = [&counters] { return counters.cpu_load(); };
  deps.sensors.get_cpu_temp = [&chains] { return chains.get_cpu_temp(); };
  deps.sensors.cpu_freq_mhz = [&counters] { return counters.cpu_freq_mhz(); };
  deps.sensors.memory = [&counters] {
    auto m = counters.memory();
    return SensorMemory{m.percent, m.used, m.total};
  };
  deps.sensors.get_gpu_stats = [&chains] { return chains.get_gpu_stats(); };
  deps.sensors.host_name = [&counters] { return counters.host_name(); };
  deps.sensors.os = [&counters] { return counters.os(); };
  deps.afterburner_status = [&chains] { return chains.get_afterburner_status(); };
  deps.emit = [&app](const Json& snapshot) { app.sio->emit("hardware_update", snapshot, true); };

  // The client events read the same sources; registered before the loop runs.
  ClientChannelDeps channel(app.state);
  channel.sensors = deps.sensors;
  channel.latest_processes = deps.latest_processes;
  channel.afterburner_status = deps.afterburner_status;
  channel.save_custom_name = [&app](std::string executable, std::string name,
                                    std::function<void(CustomNameOutcome)> done) {
    app.custom_names->save(std::move(executable), std::move(name), std::move(done));
  };
  channel.announce_name = [&app](const Json& payload) { app.name_announcer->announce(payload); };
  channel.rename_limits = app.rename_limits;
  register_client_channel(*app.sio, io.get_executor(), std::move(channel));
  // Cancelled when the loop fails: the broadcast loop of a failed run ends without clearing
  // monitoring_active, which the panel's routine reads too.
  asio::cancellation_signal end_broadcast;
  asio::co_spawn(io, broadcast_stats(std::move(deps)),
                 asio::bind_cancellation_slot(end_broadcast.slot(), asio::detached));

  // Then the service record. Registering waits on the mDNS daemon (about a second while it
  // probes), so it runs on a worker thread and does not hold up the first snapshots; any
  // failure leaves the server without advertisement, silently.
  // ZS_MDNS=off leaves the server without advertisement (tests, and users who want none).
  web::MdnsAdvertiser mdns(web::MdnsFacilities::system(), [sources = system_address_sources(app.config_file)] {
    return find_lan_address(sources).address;
  });
  std::promise<void> mdns_attempted;
  const std::shared_future<void> mdns_done = mdns_attempted.get_future().share();
  const std::optional<std::string> mdns_setting = platform::get_env("ZS_MDNS");
  if (web::mdns_advertisement_wanted(mdns_setting)) {
    asio::post(workers, [&mdns, attempted = std::move(mdns_attempted)]() mutable {
      mdns.register_service();
      attempted.set_value();
    });
  } else {
    mdns_attempted.set_value();
    std::cout << "mDNS advertisement off (ZS_MDNS=" << *mdns_setting << ")" << std::endl;
  }

  {
    std::lock_guard lock(g_server_mutex);
    g_server_io = &io;
    g_stop_server = [&app, &http, &io, &mdns, mdns_done] {
      shutdown_event(app);
      // Withdraw the record once its registration attempt has ended (both are bounded).
      if (mdns_done.wait_for(std::chrono::seconds(5)) == std::future_status::ready) {
        mdns.unregister_service();
      }
      http.shutdown([&io] { io.stop(); });
    };
    if (g_stop_requested) asio::post(io, g_stop_server);
  }
  fault.watch();
  serving(http.port());
  std::exception_ptr failure;
  try {
    io.run();
  } catch (...) {
    failure = std::current_exception();
  }
  {
    std::lock_guard lock(g_server_mutex);
    g_server_io = nullptr;
    g_stop_server = nullptr;
  }
  if (failure) {
    // Everything of this run ends while what it refers to still exists: the listener, the
    // connections and sessions (each client's disconnect runs), the broadcast loop, the record.
    const auto end_broadcast_loop = [&end_broadcast] { end_broadcast.emit(asio::cancellation_type::terminal); };
    end_broadcast_loop();
    http.stop();
    if (mdns_done.wait_for(std::chrono::seconds(5)) == std::future_status::ready) mdns.unregister_service();
    drained = drain_loop(io, 3s, end_broadcast_loop);
  }
  workers.stop();
  workers.join();
  if (failure) {
    // What the workers handed back last.
    drained = drain_loop(io, 1s, [&end_broadcast] { end_broadcast.emit(asio::cancellation_type::terminal); }) &&
              drained;
    std::rethrow_exception(failure);
  }
}

// A fresh loop and Socket.IO server for the next run. The old ones are destroyed when nothing
// was left on the loop; otherwise they are kept, never run again (a task left on them may
// refer to what its run has destroyed).
void renew_service(Application& app, bool drained) {
  {
    std::lock_guard lock(app.state.guard);
    app.state.connected_clients.clear();
  }
  if (drained) {
    app.sio.reset();
    app.io.reset();
  } else {
    app.stopped_services.emplace_back(std::move(app.sio), std::move(app.io));
  }
  app.io = std::make_unique<asio::io_context>(1);
  app.sio = std::make_unique<socketio::Server>(*app.io);
}

std::string seconds_text(std::chrono::milliseconds wait) {
  const auto ms = wait.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) : std::to_string(static_cast<double>(ms) / 1000.0);
}

}  // namespace

void run_server_thread(Application& app) {
  const std::string host = platform::get_env("FPS_HOST").value_or("0.0.0.0");
  const std::string port_text = platform::get_env("FPS_PORT").value_or("8000");
  bool port_was_read = false;
  bool has_served = false;
  ServerRestarts restarts;
  for (;;) {
    bool drained = false;
    try {
      const std::uint16_t port = parse_port(port_text);
      port_was_read = true;
      serve(app, host, port, [&](std::uint16_t listening) {
        restarts.serving(std::chrono::steady_clock::now());
        if (has_served) {
          app.server_failure.clear();
          log_error("Server Thread Restarted: listening on " + host + ":" + std::to_string(listening));
        }
        has_served = true;
      }, drained);
      return;  // asked to stop
    } catch (...) {
      const std::exception_ptr error = std::current_exception();
      std::string what = "unknown error";
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        what = e.what();
      } catch (...) {
      }
      log_error_with_details("Server Thread Failed: " + what, error);
      if (!has_served) {
        // It never served: a setting or another program is in the way, which a retry does not mend.
        ServerFailure failure = describe_server_failure(error, host, port_text, port_was_read);
        // On a console the reason shows where the program was started, not only in the log.
        std::cerr << server_failure_text(failure, "en") << std::endl;
        app.server_failure.set(std::move(failure));
        return;
      }
      const std::optional<std::chrono::milliseconds> wait = restarts.failed(std::chrono::steady_clock::now());
      const int in_a_row = restarts.failures_in_a_row();
      ServerFailure failure = describe_stopped_server(error, host, port_text, wait.has_value(), in_a_row);
      std::cerr << server_failure_text(failure, "en") << std::endl;
      app.server_failure.set(std::move(failure));
      if (!wait) {
        log_error("Server Thread Not Restarted: " + std::to_string(in_a_row) + " failures in a row");
        return;
      }
      log_error("Server Thread Restarting in " + seconds_text(*wait) + " s (failure " + std::to_string(in_a_row) +
                " of " + std::to_string(restarts.policy().most_in_a_row) + " in a row)");
      renew_service(app, drained);
      if (!wait_unless_stopped(*wait)) return;
    }
  }
}

void request_server_stop() {
  std::lock_guard lock(g_server_mutex);
  g_stop_requested = true;
  if (g_server_io && g_stop_server) asio::post(*g_server_io, g_stop_server);
  g_stop_wake.notify_all();
}

namespace {

std::int64_t unix_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

Application::Application(const std::filesystem::path& resource_folder)
    : sources(unix_seconds), presentmon_reader("PresentMon.exe", resource_folder) {
  // The readers that live as long as the program report from their first read on; the
  // probes and chains of each server run are handed their lines in serve().
  mahm_reader.set_reporter(SourceReporter(sources, "afterburner"));
  presentmon_reader.set_reporter(SourceReporter(sources, "presentmon"));
  lhm_reader.set_reporter(SourceReporter(sources, "lhm_wmi"));
  // The snapshot's frame rates come from PresentMon; nothing reads RTSS's memory yet, so its
  // line stays "not checked yet" until something does.
  rtss_reader.set_reporter(SourceReporter(sources, "rtss"));
  // A WMI namespace this system cannot have is said so at once, not at the chain's first
  // call of its step (which may never come while an earlier step answers).
  const std::pair<std::string_view, std::string_view> wmi_sources[] = {
      {"lhm_wmi", LHMReader::LHM_NAMESPACE}, {"ohm_wmi", CpuTempProbes::OHM_NAMESPACE}};
  for (const auto& [name, wmi_namespace] : wmi_sources) {
    if (!platform::wmi_namespace_can_exist(wmi_namespace)) {
      sources.report(name, SourceState::not_applicable, "no WMI on this system");
    }
  }
}
Application::~Application() = default;

int run_main(int argc, char** argv, PanelChoice panel) {
  // Start-up sequence: every process runs it, a second instance included.
  init_current_lang();
  // The elevated instance the panel starts for the frame-capture fix does that and nothing else.
  if (platform::FRAME_CAPTURE_FIX_AVAILABLE) {
    if (const std::vector<std::string> args(argv + 1, argv + argc); is_grant_request(args))
      return run_grant(args, system_grant());
  }
  platform::raise_descriptor_limit();
  platform::set_app_user_model_id("zelvaro.server.gui." + std::string(APP_VERSION));
  platform::ensure_standard_streams();

  const auto install_folder = platform::executable_path().parent_path();
  // Custom names from the working directory join the game-name table before anything runs.
  load_game_name_mapping();
  platform::hide_console_window();

  auto app = std::make_unique<Application>(resource_folder(install_folder));
  app->storage_path = choose_storage_folder(storage_inputs_from_environment(), install_folder);
  app->config_file = config_file_in(app->storage_path);
  app->log_file = log_file_in(app->storage_path);
  setup_logging(app->log_file);

  app->io = std::make_unique<asio::io_context>(1);
  app->sio = std::make_unique<socketio::Server>(*app->io);
  web::RoutesContext routes;
  routes.local_ip = [sources = system_address_sources(app->config_file)] { return web::get_local_ip(sources); };
  routes.client_count = [state = &app->state] { return state->client_count(); };
  routes.auto_start_enabled = [] { return is_auto_start_enabled(); };
  routes.sources = [board = &app->sources] { return board->list(); };
  // Routes run on the server thread, while it serves and the saver exists.
  routes.save_custom_name = [app = app.get()](const std::string& executable, const std::string& name,
                                              std::function<void(web::GameNameSaveResult)> done) {
    app->custom_names->save(executable, name, [done = std::move(done)](CustomNameOutcome outcome) {
      web::GameNameSaveResult result;
      result.stored = outcome.stored;
      if (outcome.error) {
        try {
          std::rethrow_exception(outcome.error);
        } catch (const std::exception& e) {
          result.error = e.what();
        } catch (...) {
          result.error = "unknown error";
        }
      }
      done(std::move(result));
    });
  };
  // Routes run on the server thread, while it serves and the announcer exists (the announcer
  // of each run sends through that run's Socket.IO server).
  routes.emit_game_name_updated = [app = app.get()](const Json& payload) { app->name_announcer->announce(payload); };
  app->rename_limits = std::make_shared<RenameLimits>(RENAMES_PER_SESSION, RENAMES_PER_ADDRESS,
                                                      [](std::string_view line) { log_error(line); });
  routes.rename_allowed = [limits = app->rename_limits](const std::string& peer) {
    return limits->allow({}, peer, RenameLimits::Clock::now());
  };
  routes.frontend_dir = web::frontend_folder(install_folder);
  {
    std::error_code ec;
    app->dashboard_present = std::filesystem::is_regular_file(routes.frontend_dir / "index.html", ec);
  }
  app->http_app = web::make_http_app(std::move(routes));
  const Json start_config = load_config(app->config_file);
  app->origins = web::OriginPolicy(allowed_origins_setting(start_config));
  {
    LhmHttpReader::Options lhm_http;
    lhm_http.url = lhm_url_setting(start_config);
    lhm_http.board = &app->sources;
    app->lhm_http_reader = std::make_unique<LhmHttpReader>(std::move(lhm_http));
  }
  for (const auto& entry : app->origins.ignored())
    std::cout << "allowed_origins: \"" << entry << "\" is not an origin such as https://example.net; ignored" << std::endl;

  if (!platform::check_single_instance()) {
    show_already_running_message();
    return 0;
  }

  bool hidden = false;
  for (int i = 1; i < argc; ++i) hidden = hidden || std::string_view(argv[i]) == "--minimized";
  // Before anything starts a thread (opening the display starts GLib's own): a thread that
  // does not block SIGINT/SIGTERM would take them with their default action instead.
  platform::block_termination_signals();
  if (platform::display_available()) run_desktop(std::move(app), hidden, resource_folder(install_folder), panel);

  try {
    std::promise<void> server_done;
    auto server_finished = server_done.get_future();
    std::thread server([&app, done = std::move(server_done)]() mutable {
      run_server_thread(*app);
      done.set_value();
    });

    // Headless: the server runs until SIGINT or SIGTERM.
    platform::wait_for_termination_signal();
    request_server_stop();
    if (server_finished.wait_for(std::chrono::seconds(5)) == std::future_status::ready) {
      server.join();
    } else {
      server.detach();  // a probe that never returns must not keep the process alive
      platform::end_process_now(0);
    }
  } catch (const std::exception& e) {
    log_critical_with_details(std::string("Main Loop Failed: ") + e.what(), std::current_exception());
    platform::show_message_box("Critical Error: " + std::string(e.what()), "Zelvaro Server Error", 16);
  }
  // The readers and the socket objects live until the process ends.
  (void)app.release();
  return 0;
}

}  // namespace zs
