// Child programs on Windows: a real PE child (the stand-in PresentMon), its arguments as it
// splits them, its output through the pipe, and its end with the handle.
#include "platform/child_process.hpp"

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/windows_programs.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace zs::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class child_process_windows : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy_file(test::win::test_program("fake_presentmon"), exe_);
  }
  // The argument lines of the log the stand-in writes at its start, once it has written them.
  std::string logged() const {
    const fs::path log = dir_.path() / "PresentMon.log";
    // At most 500 tries of 10 ms, about 5 s. The closing end line shows the log is complete; the
    // first line, with the process id, is dropped. On a timeout the whole text is returned, so a
    // failed comparison shows it.
    for (int i = 0; i < 500; ++i) {
      const std::string text = test::read_file(log);
      if (text.ends_with("end\n")) return text.substr(text.find('\n') + 1);
      Sleep(10);
    }
    return test::read_file(log);
  }
  // Call logged() first: substr throws on a text shorter than 4 characters, and a half-written
  // number would be read short.
  DWORD logged_pid() const { return static_cast<DWORD>(std::stoul(test::read_file(dir_.path() / "PresentMon.log").substr(4))); }

  // Must stay above exe_, whose initializer uses its path.
  test::TempDir dir_{"zs-child-"};
  fs::path exe_ = dir_.path() / L"Jogo \u00e9 PresentMon.exe";
};

TEST_F(child_process_windows, arguments_reach_the_child_as_given) {
  // The hard cases for quoting are an empty argument, inner quotes, and a backslash at the end,
  // which could otherwise escape a closing quote.
  auto child = start_child_process(exe_, {"--output_stdout", "--no_console_stats", "--v1_metrics", "a b", "",
                                          "say \"hi\"", "C:\\dir with space\\", "tr\\\\ail\\", "\xc3\xa7"});
  EXPECT_EQ(logged(),
            "arg --output_stdout\narg --no_console_stats\narg --v1_metrics\narg a b\narg \narg say \"hi\"\n"
            "arg C:\\dir with space\\\narg tr\\\\ail\\\narg \xc3\xa7\nend\n");
}

TEST_F(child_process_windows, output_comes_through_the_pipe_with_its_line_ends) {
  auto child = start_child_process(exe_, {});
  std::string out;
  char buffer[256];
  // Rows may arrive in pieces, so reads are joined until the last expected name is seen. No value
  // means the 5 s passed; 0 would mean the output ended.
  for (int i = 0; i < 1000 && out.find("dwm.exe") == std::string::npos; ++i) {
    const auto n = child->read_for(buffer, 5s);
    ASSERT_TRUE(n.has_value()) << "no output within 5 s: " << out;
    ASSERT_GT(*n, 0u);
    out.append(buffer, *n);
  }
  EXPECT_TRUE(out.starts_with("Application,ProcessID,SwapChainAddress,")) << out;
  EXPECT_NE(out.find("msInPresentAPI\r\nFortniteClient-Win64-Shipping.exe,4242,"), std::string::npos) << out;
  // Quiet after its rows: a timed read gives up and the child runs on.
  EXPECT_EQ(child->wait_for(0ms), std::nullopt);
}

// The stand-in's ending mode writes PresentMon.ending to its error stream and exits with 5: the
// text comes through the pipe only when asked for.
TEST_F(child_process_windows, error_stream_with_the_output_only_when_asked) {
  { std::ofstream(dir_.path() / "PresentMon.ending", std::ios::binary) << "Access Denied.\r\n"; }
  for (const bool with : {false, true}) {
    auto child = start_child_process(exe_, {}, with ? ChildErrors::with_output : ChildErrors::discarded);
    std::string out;
    char buffer[256];
    for (int i = 0; i < 1000; ++i) {
      const auto n = child->read_for(buffer, 10s);
      ASSERT_TRUE(n.has_value()) << "no end of output within 10 s: " << out;
      if (*n == 0) break;
      out.append(buffer, *n);
    }
    EXPECT_EQ(out, with ? "Access Denied.\r\n" : "");
    EXPECT_EQ(child->wait_for(10s), 5);
  }
}

TEST_F(child_process_windows, terminate_then_exit_status) {
  auto child = start_child_process(exe_, {});
  EXPECT_EQ(child->wait_for(0ms), std::nullopt);
  child->terminate();
  EXPECT_EQ(child->wait_for(10s), 1);
  child->terminate();  // no effect once it has ended
  EXPECT_EQ(child->wait_for(0ms), 1);
}

TEST_F(child_process_windows, dropping_the_handle_ends_the_child) {
  auto child = start_child_process(exe_, {});
  // Waits for the complete log, so the id can be read from it.
  logged();
  const DWORD pid = logged_pid();
  // Shows the child is still alive, so its end below comes from dropping the handle.
  ASSERT_FALSE(test::win::process_ends(pid, 0ms));
  child.reset();
  EXPECT_TRUE(test::win::process_ends(pid, 10s));
}

TEST(child_process, missing_program_names_the_call) {
  test::TempDir dir("zs-child-");
  struct Case {
    fs::path program;
    int error;
  };
  // Windows tells a missing file in an existing folder from a missing folder, and the exception
  // must carry that very code.
  const Case cases[] = {
      {dir.path() / "PresentMon.exe", ERROR_FILE_NOT_FOUND},
      {dir.path() / "no folder" / "PresentMon.exe", ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : cases) {
    try {
      start_child_process(c.program, {});
      ADD_FAILURE() << "no error";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code().value(), c.error);
      EXPECT_NE(std::string(e.what()).find("CreateProcessW(" + test::win::utf8(c.program.wstring()) + ")"),
                std::string::npos)
          << e.what();
    }
  }
}

}  // namespace
}  // namespace zs::platform
