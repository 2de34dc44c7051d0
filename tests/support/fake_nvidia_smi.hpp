// A stand-in nvidia-smi: a shell script first on PATH for the object's life (PATH is put back
// afterwards). Each run appends a line to a runs file and leaves its pid; the body runs with
// $d set to the script's folder, so that it can wait for a file the test creates (`release`)
// and mark its own end.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

namespace zs::test {

class FakeNvidiaSmi {
 public:
  explicit FakeNvidiaSmi(const std::string& body) {
    std::string pattern = (std::filesystem::temp_directory_path() / "zs-nvidia-smi-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    dir_ = pattern;
    const std::filesystem::path script = dir_ / "nvidia-smi";
    std::ofstream(script) << "#!/bin/sh\n"
                          << "d='" << dir_.string() << "'\n"
                          << "echo run >> \"$d/runs\"\n"
                          << "echo $$ > \"$d/pid\"\n"
                          << body;
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const char* old = std::getenv("PATH");
    if (old != nullptr) old_path_ = old;
    ::setenv("PATH", (dir_.string() + ":" + old_path_.value_or("/bin:/usr/bin")).c_str(), 1);
  }
  ~FakeNvidiaSmi() {
    if (old_path_) {
      ::setenv("PATH", old_path_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  FakeNvidiaSmi(const FakeNvidiaSmi&) = delete;
  FakeNvidiaSmi& operator=(const FakeNvidiaSmi&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path runs_file() const { return dir_ / "runs"; }
  int runs() const {
    std::ifstream in(runs_file());
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }
  pid_t last_pid() const {
    std::ifstream in(dir_ / "pid");
    pid_t pid = 0;
    in >> pid;
    return pid;
  }
  // Lets a body that waits for "$d/release" go on.
  void release() const { std::ofstream(dir_ / "release") << "go\n"; }
  bool exists(const char* name) const { return std::filesystem::exists(dir_ / name); }

  // Polls `done` every millisecond for at most `limit`; whether it came true.
  template <typename F>
  static bool wait_until(F done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

 private:
  std::filesystem::path dir_;
  std::optional<std::string> old_path_;
};

// Waits (at most 10 s) for "$d/release", then prints one GPU and marks its end in "$d/ended".
inline const char* const kAnswersWhenReleased =
    "i=0; while [ ! -e \"$d/release\" ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done\n"
    "printf '0, NVIDIA A, 35, 512, 768, 55, 915, 120.52, 40\\n'\n"
    ": > \"$d/ended\"\n";

}  // namespace zs::test
