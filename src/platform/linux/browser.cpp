#include "platform/browser.hpp"

#include "platform/program_search.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace zs::platform {
namespace {

// Starts `program` (a path, or a name looked up on PATH) with `args`, detached: its own
// process group, the null device as its standard streams. Returns false when it did not start.
bool spawn_detached(const std::string& program, const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  // The browser's chatter must not reach the program's streams.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A group of its own: a terminal's Ctrl+C for the server does not reach the browser.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  std::vector<std::string> texts;
  texts.reserve(args.size() + 1);
  texts.push_back(program);
  texts.insert(texts.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& t : texts) argv.push_back(t.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // Descriptors of the program are opened close-on-exec, so the browser inherits none of them.
  const int failed = posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return false;
  // The starter ends once it has handed the address over (a running browser takes it); collect
  // it so no zombie stays.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

}  // namespace

void open_in_browser(const std::string& url) { spawn_detached("xdg-open", {url}); }

std::optional<std::filesystem::path> find_app_window_browser() {
  for (auto name : APP_WINDOW_BROWSERS) {
    if (auto path = find_program(name)) return path;
  }
  return std::nullopt;
}

void open_app_window(const std::string& url, int width, int height) {
  if (auto browser = find_app_window_browser()) {
    if (spawn_detached(browser->string(), app_window_arguments(url, width, height))) return;
  }
  open_in_browser(url);
}

}  // namespace zs::platform
