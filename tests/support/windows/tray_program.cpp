// The program's tray on its own: the tray thread runs desktop::run_tray (the seven items from
// the catalogue in the system's language, the drawn icon, the Windows tray facility), and the
// main thread serves the panel command queue every 0.1 s as the panel's routine does: each
// command is printed on a line of its own, and "quit" ends the process with status 0.
// Switching start-with-Windows only prints what would be done; the check mark reads the
// registry. The menu's texts are printed first, on one line. `--write-icon FILE` writes the icon picture as PNG and ends.
// Exit status: 0 after "quit", 2 for a bad command line, 3 when nothing quits within 120 s.
#include "desktop/png_encode.hpp"
#include "desktop/server_gui.hpp"
#include "desktop/tray_icon.hpp"
#include "desktop/tray_menu.hpp"
#include "shell/auto_start.hpp"
#include "shell/catalogue.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>
#include <thread>

namespace {

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zs;
  if (argc == 3 && std::string(argv[1]) == "--write-icon") {
    const std::vector<std::uint8_t> png = desktop::encode_png(desktop::create_tray_icon());
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    return out ? 0 : 1;
  }
  if (argc != 1) return 2;

  init_current_lang();
  desktop::DesktopDeps deps;
  deps.t = [](std::string_view key) { return t(key); };
  deps.is_auto_start_enabled = [] { return is_auto_start_enabled(); };
  deps.enable_auto_start = [] {
    say("enable_auto_start");
    return true;
  };
  deps.disable_auto_start = [] {
    say("disable_auto_start");
    return true;
  };
  deps.log_info = [](std::string_view message) { say("info: " + std::string(message)); };
  deps.log_error = [](std::string_view message) { say("error: " + std::string(message)); };
  deps.log_error_with_details = [](std::string_view message, std::exception_ptr) {
    say("error: " + std::string(message));
  };
  deps.create_tray_icon = [] { return desktop::create_tray_icon(); };
  deps.run_tray_icon = [](const platform::TrayIconSpec& icon_spec) { platform::run_tray_icon(icon_spec); };

  // Kept alive to the end: the tray thread refers to it.
  auto* gui = new desktop::ServerGUI("about:blank", deps);
  std::string texts;
  for (const platform::TrayMenuItem& item : desktop::build_tray_menu(*gui)) texts += " | " + platform::tray_item_text(item);
  say("menu:" + texts);
  std::thread([gui] {
    desktop::run_tray(*gui);
    say("tray ended");
  }).detach();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < end) {
    while (const auto command = gui->queue.get_nowait()) {
      say(*command);
      if (*command == "quit") {
        std::fflush(nullptr);
        std::_Exit(0);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return 3;
}
