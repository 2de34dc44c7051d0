#include "readers/presentmon_reader.hpp"

#include "platform/child_process.hpp"
#include "readers/presentmon_csv.hpp"

#include <gtest/gtest.h>

#include "support/files.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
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

// The table after `csv` has been read in one chunk at time `now`, listed at `now`.
std::vector<ProcessRecord> ingest_all(std::string_view csv, double now = 1000.0) {
  FrameRateTable table;
  PresentMonCsv reader(table);
  reader.ingest(csv, now);
  reader.finish(now);
  return table.take_fresh(now, 2.0);
}

// ---- the frame-rate table ------------------------------------------------------------------

struct MedianCase {
  std::vector<std::string> samples;
  int fps;
};







// ---- which rows count ----------------------------------------------------------------------











// ---- the reader with a child ---------------------------------------------------------------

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


using test::read_file;

// Forwards to a real child and notes when its output has ended.
class WatchedChild : public platform::ChildProcess {
 public:
  WatchedChild(std::unique_ptr<platform::ChildProcess> child, std::shared_ptr<std::atomic<bool>> ended)
      : child_(std::move(child)), ended_(std::move(ended)) {}
  std::size_t read(std::span<char> buffer) override {
    const auto n = child_->read(buffer);
    if (n == 0) *ended_ = true;
    return n;
  }
  std::optional<std::size_t> read_for(std::span<char> buffer, std::chrono::milliseconds t) override {
    return child_->read_for(buffer, t);
  }
  void terminate() noexcept override { child_->terminate(); }
  std::optional<int> wait_for(std::chrono::milliseconds t) noexcept override { return child_->wait_for(t); }

 private:
  std::unique_ptr<platform::ChildProcess> child_;
  std::shared_ptr<std::atomic<bool>> ended_;
};

TEST(presentmon_reader, reads_a_child_until_it_ends_and_never_restarts_it) {
  TempFolder folder;
  const fs::path counter = folder.path / "starts.txt";
  const fs::path exe = folder.path / "PresentMon.exe";
  {
    std::ofstream script(exe);
    script << "#!/bin/sh\n"
           << "echo start >> '" << counter.string() << "'\n"
           << "[ \"$#\" -eq 3 ] && [ \"$1\" = --output_stdout ] && [ \"$2\" = --no_console_stats ] &&"
              " [ \"$3\" = --v1_metrics ] || exit 2\n"
           << "printf '%s' '" << HEADER << "'\n"
           << "i=0\n"
           << "while [ $i -lt 5 ]; do\n"
           << "  printf '%s' '" << row("dwm.exe", "900", "16.6", "16.6") << row("Cyberpunk2077.exe", "4242", "8.0", "8.0")
           << "'\n"
           << "  sleep 0.2\n"
           << "  i=$((i+1))\n"
           << "done\n";
  }
  fs::permissions(exe, fs::perms::owner_all);

  auto ended = std::make_shared<std::atomic<bool>>(false);
  PresentMonReader reader("PresentMon.exe", folder.path, {},
                          [ended](const fs::path& path, const std::vector<std::string>& args) {
                            return std::make_unique<WatchedChild>(platform::start_child_process(path, args),
                                                                  ended);
                          });
  auto records = poll_until(reader, 2.0, [](const auto& r) { return !r.empty(); });
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].process_id, 4242);
  EXPECT_EQ(records[0].name, "Cyberpunk 2077");
  EXPECT_EQ(records[0].fps, 125);
  EXPECT_EQ(records[0].total_frames, 1);
  EXPECT_TRUE(reader.running());

  // After the child has ended its entry ages out and the list stays empty.
  for (int i = 0; i < 500 && !*ended; ++i) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(*ended);
  records = poll_until(reader, 0.3, [](const auto& r) { return r.empty(); });
  EXPECT_TRUE(records.empty());
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(reader.get_latest_processes().empty());
  EXPECT_TRUE(reader.running());
  EXPECT_EQ(read_file(counter), "start\n");
}

// ---- the reader with fake children ---------------------------------------------------------

// Hands out canned output, then the end of output (or a failure).
class FakeChild : public platform::ChildProcess {
 public:
  FakeChild(std::vector<std::string> chunks, bool fail_at_end)
      : chunks_(std::move(chunks)), fail_at_end_(fail_at_end) {}
  std::size_t read(std::span<char> buffer) override {
    if (next_ < chunks_.size()) {
      const auto& c = chunks_[next_++];
      std::copy(c.begin(), c.end(), buffer.begin());
      return c.size();
    }
    if (fail_at_end_) throw std::system_error(EIO, std::system_category(), "read(child stdout)");
    return 0;
  }
  std::optional<std::size_t> read_for(std::span<char> buffer, std::chrono::milliseconds) override {
    return read(buffer);
  }
  void terminate() noexcept override {}
  std::optional<int> wait_for(std::chrono::milliseconds) noexcept override { return 0; }

 private:
  std::vector<std::string> chunks_;
  std::size_t next_ = 0;
  bool fail_at_end_;
};

// A presentmon_path that exists, so that the launcher is reached.
struct FakeFolder : TempFolder {
  FakeFolder() { std::ofstream(path / "PresentMon.exe") << ""; }
};

struct LaunchLog {
  std::mutex mutex;
  std::vector<std::vector<std::string>> calls;
};




}  // namespace
}  // namespace zs
