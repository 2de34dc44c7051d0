// What presentmon_reader_test.cpp and linux/presentmon_reader_test.cpp share: PresentMon's
// v1-metrics header and rows, a temporary folder and a poll of the reader (one copy per test
// file).
#pragma once

#include "readers/presentmon_reader.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <unistd.h>

namespace zs {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::string_view HEADER =
    "Application,ProcessID,SwapChainAddress,Runtime,SyncInterval,PresentFlags,AllowsTearing,"
    "PresentMode,msBetweenPresents,msBetweenDisplayChange,msInPresentAPI\n";

// One v1-metrics row under HEADER.
std::string row(std::string_view application, std::string_view pid, std::string_view presents,
                std::string_view display) {
  return std::string(application) + "," + std::string(pid) +
         ",0x0000020F8A3C1234,DXGI,0,0,1,Hardware: Independent Flip," + std::string(presents) + "," +
         std::string(display) + ",0.12\n";
}

// A folder of its own under the system's temporary folder, removed at the end.
struct TempFolder {
  TempFolder() {
    static std::atomic<int> counter{0};
    path = fs::temp_directory_path() /
           ("zs-presentmon-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::create_directories(path);
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

// Calls get_latest_processes every 20 ms until `done` holds for its result (at most ~10 s).
template <typename Done>
std::vector<ProcessRecord> poll_until(PresentMonReader& reader, double timeout, Done done) {
  std::vector<ProcessRecord> records;
  for (int i = 0; i < 500; ++i) {
    records = reader.get_latest_processes(timeout);
    if (done(records)) break;
    std::this_thread::sleep_for(20ms);
  }
  return records;
}

}  // namespace
}  // namespace zs
