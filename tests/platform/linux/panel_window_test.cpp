// The GTK panel window against a real X server: a private Xvfb (cannot run without one, or in a
// build without the GUI libraries: ZS_CANNOT_RUN).
#include "platform/display.hpp"
#include "platform/panel_window.hpp"
#include "platform/program_search.hpp"
#include "support/cannot_run.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zs::platform {
namespace {

namespace fs = std::filesystem;

// Starts Xvfb on a free display (-displayfd) and points DISPLAY at it; pid 0 when it cannot.
pid_t start_xvfb() {
  // Xvfb writes the display number it chose, and a newline, into this pipe.
  int fds[2];
  if (pipe(fds) != 0) return 0;
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    // The write end stays open across the exec, since pipe() does not set close-on-exec, and its
    // number is passed as text.
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
           static_cast<char*>(nullptr));
    // Reached only when the exec fails. Exiting closes the write end, so the parent reads no
    // number and returns 0.
    _exit(127);
  }
  // While the parent held its own copy of the write end, the read loop below could never see the
  // end of the pipe.
  close(fds[1]);
  std::string number;
  char c = 0;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (pid < 0 || number.empty()) {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    return 0;
  }
  // A number such as 5 becomes ":5". This must be set before anything in this process opens the
  // display.
  setenv("DISPLAY", (":" + number).c_str(), 1);
  return pid;
}

TEST(panel_window, page_calls_the_bridge_and_background_calls_reach_the_window) {
  if (!platform::find_program("Xvfb")) ZS_CANNOT_RUN("Xvfb (xvfb) is not installed");
  const pid_t xvfb = start_xvfb();
  ASSERT_NE(xvfb, 0) << "Xvfb did not start";
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  // Declared right after the start, so the server is ended and collected however the test leaves
  // this scope.
  struct Stop {
    pid_t pid;
    ~Stop() {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  } stop{xvfb};
  if (!display_available()) ZS_CANNOT_RUN("built without the GUI libraries (libwebkit2gtk-4.1-dev, libayatana-appindicator3-dev, libstb-dev)");

  const fs::path folder = fs::temp_directory_path() / ("zs-panel-test-" + std::to_string(getpid()));
  fs::create_directories(folder);
  {
    std::ofstream page(folder / "index.html");
    // The second call waits for the first one's promise and passes on its result, which fixes
    // their order and shows what a handler without a return value gives the page. The mixed
    // arguments, 800.9 and '600', show that number and string types survive the bridge.
    page << "<!doctype html><html><body><script>"
            "window.bridge.window_resize(800.9, '600').then(r => window.bridge.toggle_setting('reply', r));"
            "window.updateData = d => window.bridge.open_url(d.ip);"
            "</script></body></html>";
  }
  std::mutex m;
  std::vector<std::string> calls;
  PanelWindowOptions options;
  options.title = "Zelvaro Server";
  options.url = "file://" + (folder / "index.html").string();
  options.hidden = true;
  options.data_folder = folder / "webview";
  // Both waits below measure from this one moment, so together they get about 20 seconds, and the
  // second has only what the first left over.
  auto start = std::chrono::steady_clock::now();
  run_panel(
      options,
      [&](const std::string& method, const Json& args) {
        std::lock_guard lock(m);
        calls.push_back(method + args.dump());
      },
      [&](PanelWindow& window) {
        // Wait for the page's two calls, then evaluate, then end the loop.
        auto count = [&] {
          std::lock_guard lock(m);
          return calls.size();
        };
        while (count() < 2 && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        window.show();
        window.resize(500, 300);
        // This runs the page's updateData, which calls open_url and so supplies the third recorded
        // call.
        window.evaluate_script("if(window.updateData) window.updateData({\"ip\": \"http://x/\"});");
        while (count() < 3 && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        window.destroy();
        EXPECT_THROW(window.hide(), std::runtime_error);  // the window is gone
      });
  fs::remove_all(folder);
  // A wait that timed out is not reported by itself; it shows here as a missing entry.
  EXPECT_EQ(calls, (std::vector<std::string>{R"(window_resize[800.9,"600"])", R"(toggle_setting["reply",null])",
                                             R"(open_url["http://x/"])"}));
}

}  // namespace
}  // namespace zs::platform
