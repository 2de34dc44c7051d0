/*
 * Runs PresentMonReader against real child processes: shell scripts written to a temporary folder
 * under the name PresentMon.exe. Each script appends a line to a counter file when it starts, so
 * the tests can tell how often the reader launched it. One script prints frame rows and ends
 * normally; the other reports denied access and exits with 5. The tests poll the reader, then
 * compare its records, its status line and the counter file.
 */
#include "readers/presentmon_reader.hpp"

#include "platform/child_process.hpp"

#include <gtest/gtest.h>

#include "readers/presentmon_reader_support.hpp"
#include "support/files.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zs {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::read_file;

// ---- the reader with a child ---------------------------------------------------------------

// Forwards to a real child and notes when its output has ended.
class WatchedChild : public platform::ChildProcess {
 public:
  // The flag is shared with the test, because the reader takes ownership of this child and the
  // test could not ask the child itself.
  WatchedChild(std::unique_ptr<platform::ChildProcess> child, std::shared_ptr<std::atomic<bool>> ended)
      : child_(std::move(child)), ended_(std::move(ended)) {}
  std::size_t read(std::span<char> buffer) override {
    const auto n = child_->read(buffer);
    // A read of 0 bytes marks the end of the output. The flag stays set from then on.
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
    // The inner scope closes the stream before the reader starts. Without that the script could be
    // incomplete, and Linux refuses to execute a file that is still open for writing.
    std::ofstream script(exe);
    // The script checks its three arguments and exits with 2 on any difference, so a wrong command
    // line shows up below as a missing record. Otherwise it prints the header, then five batches
    // of two rows 0.2 s apart, which keeps it alive for about a second.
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
  // A file made by ofstream has no execute permission, and the child could not be started without
  // it.
  fs::permissions(exe, fs::perms::owner_all);

  auto ended = std::make_shared<std::atomic<bool>>(false);
  PresentMonReader reader("PresentMon.exe", folder.path, {},
                          [ended](const fs::path& path, const std::vector<std::string>& args) {
                            return std::make_unique<WatchedChild>(platform::start_child_process(path, args),
                                                                  ended);
                          });
  auto records = poll_until(reader, 2.0, [](const auto& r) { return !r.empty(); });
  // Rows for two programs were printed, yet one record is expected: dwm.exe is left out.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].process_id, 4242);
  EXPECT_EQ(records[0].name, "Cyberpunk 2077");
  // A frame time of 8.0 ms gives 1000 / 8 = 125 frames per second.
  EXPECT_EQ(records[0].fps, 125);
  EXPECT_EQ(records[0].total_frames, 1);
  EXPECT_TRUE(reader.running());

  // After the child has ended its entry ages out and the list stays empty.
  for (int i = 0; i < 500 && !*ended; ++i) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(*ended);
  records = poll_until(reader, 0.3, [](const auto& r) { return r.empty(); });
  EXPECT_TRUE(records.empty());
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(reader.get_latest_processes().empty());
  // The reader still counts as running although its child has ended.
  EXPECT_TRUE(reader.running());
  EXPECT_EQ(read_file(counter), "start\n");
}

// A stand-in that says "access denied" on its error stream, as PresentMon does without the
// rights for a trace session, and exits: started once, then held back, and the board says why.
TEST(presentmon_reader, a_real_child_denied_on_its_error_stream_is_not_started_again) {
  TempFolder folder;
  const fs::path counter = folder.path / "starts.txt";
  const fs::path exe = folder.path / "PresentMon.exe";
  {
    std::ofstream script(exe);
    script << "#!/bin/sh\n"
           << "echo start >> '" << counter.string() << "'\n"
           << "echo 'error: failed to start trace session: Access is denied.' >&2\n"
           << "echo 'Access Denied. Run as administrator or add the user to Performance Log Users.' >&2\n"
           << "exit 5\n";
  }
  fs::permissions(exe, fs::perms::owner_all);
  SourceBoard board([] { return std::int64_t{1}; });
  PresentMonReader reader("PresentMon.exe", folder.path);
  reader.report_to(&board);
  testing::internal::CaptureStdout();
  SourceStatus status;
  // Polls for at most 500 x 10 ms, about 5 seconds, because the child's exit and its error text
  // arrive some time after the start.
  for (int i = 0; i < 500 && status.state != SourceState::needs_permission; ++i) {
    EXPECT_TRUE(reader.get_latest_processes().empty());
    // Index 2 is PresentMon's place on the board.
    status = board.list()[2];
    std::this_thread::sleep_for(10ms);
  }
  // Listed as often as the server does in a second and a half.
  for (int i = 0; i < 15; ++i) {
    reader.get_latest_processes();
    std::this_thread::sleep_for(100ms);
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status.state, SourceState::needs_permission);
  EXPECT_EQ(status.detail, "access denied (exit 5)");
  EXPECT_EQ(read_file(counter), "start\n");
  // The two error lines and the many polls together give one printed line.
  EXPECT_EQ(out, "PresentMon: access denied (exit 5); trying again in a minute\n");
}

}  // namespace
}  // namespace zs
