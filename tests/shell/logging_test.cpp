/*
 * Checks the log file down to the exact text of its lines. A Logger takes its name and a clock,
 * opens a file for appending, drops what lies below error level and writes the rest at once; a
 * failure passed along adds indented lines, one for each exception in the nested chain. Most tests
 * build their own Logger with a fixed clock so that whole files can be compared. The last one goes
 * through setup_logging and the process-wide functions, which share one logger, and therefore
 * matches only the part after the time.
 */
#include "shell/logging.hpp"

#include <gtest/gtest.h>

#include "support/files.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zs {
namespace {

namespace fs = std::filesystem;

// Takes calendar numbers as people write them and shifts them to what std::tm holds: years since
// 1900 and months from 0, so 2026 and 12 become 126 and 11.
LogTimestamp fixed_time(int year, int mon, int day, int h, int m, int s, int ms) {
  LogTimestamp ts;
  ts.local.tm_year = year - 1900;
  ts.local.tm_mon = mon - 1;
  ts.local.tm_mday = day;
  ts.local.tm_hour = h;
  ts.local.tm_min = m;
  ts.local.tm_sec = s;
  ts.millisecond = ms;
  return ts;
}


// Gives each test a folder named after it. The folder is cleared before use as well as after,
// because a run that was killed leaves its files behind and the logger would append to them.
class logging_file : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::temp_directory_path() / ("zs_logging_" + std::string(info->name()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

// The second line has a single digit in each field after the year, which shows the padding: month
// 1 becomes 01 and 7 milliseconds become 007.
TEST(logging, line_format_with_padded_fields) {
  EXPECT_EQ(format_log_line(fixed_time(2026, 12, 20, 23, 5, 1, 123), "zelvaro_server", LogLevel::error,
                            "Server Thread Failed: boom"),
            "2026-12-20 23:05:01,123 - zelvaro_server - ERROR - Server Thread Failed: boom");
  EXPECT_EQ(format_log_line(fixed_time(2027, 1, 2, 3, 4, 5, 7), "zelvaro_server", LogLevel::critical,
                            "Main Loop Failed: x"),
            "2027-01-02 03:04:05,007 - zelvaro_server - CRITICAL - Main Loop Failed: x");
}

TEST_F(logging_file, only_error_and_critical_are_written_appending) {
  const fs::path file = root_ / "server_debug.log";
  // Text already in the file must survive, which proves that open appends and does not truncate.
  std::ofstream(file) << "earlier line\n";
  Logger logger("zelvaro_server", [] { return fixed_time(2026, 3, 4, 5, 6, 7, 80); });
  ASSERT_TRUE(logger.open(file));
  logger.log(LogLevel::debug, "dropped debug");
  logger.log(LogLevel::info, "dropped info");
  logger.log(LogLevel::warning, "WebView2 DLL hotfix failed: denied");
  logger.log(LogLevel::error, "Update error: one");
  logger.log(LogLevel::critical, "Main Loop Failed: two");
  // Each line is flushed as it is written: readable while the logger is still open. The file
  // is a text file: "\r\n" line ends on Windows.
  EXPECT_EQ(test::read_file(file),
            test::text_file_lines("earlier line\n"
            "2026-03-04 05:06:07,080 - zelvaro_server - ERROR - Update error: one\n"
            "2026-03-04 05:06:07,080 - zelvaro_server - CRITICAL - Main Loop Failed: two\n"));
}

TEST_F(logging_file, details_follow_with_nested_chain) {
  const fs::path file = root_ / "server_debug.log";
  Logger logger("zelvaro_server", [] { return fixed_time(2026, 12, 20, 23, 5, 1, 123); });
  ASSERT_TRUE(logger.open(file));
  std::exception_ptr failure;
  try {
    try {
      throw std::invalid_argument("FPS_PORT is not a decimal number: 'abc'");
    } catch (...) {
      // throw_with_nested picks up the exception being handled, so it has to be called inside the
      // catch block. The outer runtime_error then carries the invalid_argument.
      std::throw_with_nested(std::runtime_error("server start failed"));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  logger.log_with_details(LogLevel::error, "Server Thread Failed: server start failed", failure);
  // A thrown int has no message to show, so its detail line is the type name alone.
  logger.log_with_details(LogLevel::error, "Tray Thread Failed: 42", std::make_exception_ptr(42));
  // A null exception pointer adds no detail line.
  logger.log_with_details(LogLevel::error, "Update error: none", nullptr);
  // The level is checked for the details too: neither the message nor the chain is written for a
  // warning.
  logger.log_with_details(LogLevel::warning, "below threshold", failure);
  const std::string expected =
      "2026-12-20 23:05:01,123 - zelvaro_server - ERROR - Server Thread Failed: server start failed\n"
      "  std::runtime_error: server start failed\n"
      "    std::invalid_argument: FPS_PORT is not a decimal number: 'abc'\n"
      "2026-12-20 23:05:01,123 - zelvaro_server - ERROR - Tray Thread Failed: 42\n"
      "  int\n"
      "2026-12-20 23:05:01,123 - zelvaro_server - ERROR - Update error: none\n";
  EXPECT_EQ(test::read_file(file), test::text_file_lines(expected));
}

TEST_F(logging_file, unopenable_file_is_ignored) {
  // A regular file in the place of the parent folder makes opening fail whatever rights the user
  // has.
  std::ofstream(root_ / "not_a_folder") << "x";
  Logger logger("zelvaro_server");
  EXPECT_FALSE(logger.open(root_ / "not_a_folder" / "server_debug.log"));
  EXPECT_FALSE(logger.is_open());
  logger.log(LogLevel::error, "goes nowhere");
  logger.log_with_details(LogLevel::critical, "goes nowhere", std::make_exception_ptr(std::runtime_error("x")));
  EXPECT_FALSE(fs::exists(root_ / "not_a_folder" / "server_debug.log"));
}

TEST_F(logging_file, app_logger_writes_through_setup_logging) {
  const fs::path file = root_ / "sub" / "server_debug.log";
  setup_logging(file);  // folder missing: ignored, no crash
  // A message logged while no file is open is not kept for later, as the last check shows.
  log_error("lost");
  setup_logging(root_ / "server_debug.log");
  log_warning("dropped");
  try {
    throw std::runtime_error("bad");
  } catch (...) {
    // No exception is passed, so the call belongs inside the catch block, where the current one
    // can be found.
    log_error_with_details("Error sending initial data: bad");
  }
  const std::string content = test::read_file(root_ / "server_debug.log");
  EXPECT_NE(content.find(test::text_file_lines(" - zelvaro_server - ERROR - Error sending initial data: bad\n"
                                               "  std::runtime_error: bad\n")),
            std::string::npos)
      << content;
  EXPECT_EQ(content.find("dropped"), std::string::npos);
  EXPECT_EQ(content.find("lost"), std::string::npos);
  // The process-wide logger lets go of the file (Windows removes no open file).
  setup_logging(root_ / "sub" / "server_debug.log");
}

}  // namespace
}  // namespace zs
