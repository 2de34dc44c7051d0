// The PresentMon reader with a real child (the stand-in fake_presentmon as PresentMon.exe in
// the resource folder): the rows it writes, CR LF line ends and all, become frame rates.
#include "readers/presentmon_reader.hpp"

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/windows_programs.hpp"

#include <filesystem>
#include <string>

namespace zs {
namespace {

namespace fs = std::filesystem;

TEST(presentmon_reader_windows, a_real_child_gives_the_games_rate) {
  test::TempDir resources("zs-presentmon-");
  fs::copy_file(test::win::test_program("fake_presentmon"), resources.path() / "PresentMon.exe");
  PresentMonReader reader("PresentMon.exe", resources.path());

  std::vector<ProcessRecord> records;
  for (int i = 0; i < 100 && records.empty(); ++i) {
    records = reader.get_latest_processes();
    if (records.empty()) Sleep(50);
  }
  ASSERT_EQ(records.size(), 1u);  // the compositor never counts
  EXPECT_EQ(records[0].process_id, 4242);
  EXPECT_EQ(records[0].name, "Fortnite Client");
  EXPECT_EQ(records[0].fps, 62);  // 1000 / 16.0 ms, truncated
  EXPECT_TRUE(reader.running());
  EXPECT_EQ(test::read_file(resources.path() / "PresentMon.log").substr(
                test::read_file(resources.path() / "PresentMon.log").find('\n') + 1),
            "arg --output_stdout\narg --no_console_stats\narg --v1_metrics\nend\n");

  // Stopping ends the child; the next listing starts a new one.
  reader.stop();
  EXPECT_FALSE(reader.running());
  const std::string log = test::read_file(resources.path() / "PresentMon.log");
  const DWORD first = static_cast<DWORD>(std::stoul(log.substr(4)));
  EXPECT_TRUE(test::win::process_ends(first, std::chrono::seconds(10)));
}

// A PresentMon.exe that is no program: the console line gives the call, the system's reason
// and its code, and the next listing tries again.
TEST(presentmon_reader_windows, a_file_that_is_no_program_is_reported_readably) {
  test::TempDir resources("zs-presentmon-");
  const fs::path program = resources.write("PresentMon.exe", "not a program\r\n");
  PresentMonReader reader("PresentMon.exe", resources.path());
  testing::internal::CaptureStdout();
  EXPECT_TRUE(reader.get_latest_processes().empty());
  EXPECT_TRUE(reader.get_latest_processes().empty());
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string start = "Failed to start PresentMon: CreateProcessW(" + test::win::utf8(program.wstring()) + "): ";
  const std::string line = out.substr(0, out.find('\n') + 1);
  EXPECT_TRUE(line.starts_with(start)) << out;
  EXPECT_TRUE(line.ends_with(" (error 193)\n")) << out;
  EXPECT_EQ(line.find("Unknown error"), std::string::npos) << out;
  EXPECT_GT(line.size(), start.size() + std::string(" (error 193)\n").size()) << out;  // the reason's text
  EXPECT_EQ(out, line + line);
  EXPECT_FALSE(reader.running());
}

}  // namespace
}  // namespace zs
