// Errors of Windows calls read with the system's own texts and carry their codes: Win32 codes,
// HRESULTs of COM and WMI, NTSTATUS values, and a child that cannot be started.
#include "platform/windows/win_error.hpp"

#include "platform/child_process.hpp"

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/windows_programs.hpp"

#include <iostream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace zs::platform {
namespace {

bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The C++ library's own answer for codes it does not know.
void expect_no_unknown(std::string_view text) {
  EXPECT_FALSE(has(text, "Unknown error")) << text;
  EXPECT_FALSE(has(text, "nknown error code")) << text;
}

// One line, as a log line or a console message takes it.
void expect_one_trimmed_line(std::string_view text) {
  EXPECT_FALSE(has(text, "\r")) << text;
  EXPECT_FALSE(has(text, "\n")) << text;
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.back(), '.') << text;
  EXPECT_NE(text.back(), ' ') << text;
}

struct Case {
  std::error_code code;
  std::string_view id;  // how the message names the code
  // The system's text (any one of them: Wine's and Windows' own message tables word it
  // differently); empty where the system has none.
  std::vector<std::string_view> texts;
};

TEST(win_error, messages_carry_the_system_text_and_the_code) {
  const Case cases[] = {
      {win::win32_error(2), "(error 2)", {"File not found", "The system cannot find the file specified"}},
      {win::win32_error(5), "(error 5)", {"Access denied", "Access is denied"}},
      {win::win32_error(193), "(error 193)", {"Bad EXE format", "is not a valid Win32 application"}},
      {win::hresult_error(static_cast<long>(0x8004100EUL)), "(HRESULT 0x8004100E)", {"Invalid namespace"}},
      {win::hresult_error(static_cast<long>(0x80070005UL)), "(HRESULT 0x80070005)", {"Access denied", "Access is denied"}},
      {win::hresult_error(static_cast<long>(0x80004001UL)), "(HRESULT 0x80004001)", {"Not implemented"}},
      {win::win32_error(59999), "Windows error 59999", {}},
      {win::hresult_error(static_cast<long>(0x8004DEADUL)), "HRESULT 0x8004DEAD", {}},
      {win::ntstatus_error(static_cast<long>(0xC0DE0001UL)), "NTSTATUS 0xC0DE0001", {}},
  };
  for (const auto& c : cases) {
    const std::string message = c.code.message();
    SCOPED_TRACE(message);
    std::cout << "  " << c.id << " -> \"" << message << "\"\n";
    EXPECT_EQ(&c.code.category(), &win::win32_category());
    EXPECT_TRUE(has(message, c.id));
    expect_no_unknown(message);
    expect_one_trimmed_line(message);
    if (c.texts.empty()) {
      EXPECT_TRUE(message.starts_with(c.id));
    } else {
      bool found = false;
      for (const auto text : c.texts) found = found || message.starts_with(text) || has(message, text);
      EXPECT_TRUE(found);
    }
  }
}

TEST(win_error, codes_keep_their_portable_conditions) {
  EXPECT_EQ(win::win32_error(2), std::errc::no_such_file_or_directory);
  EXPECT_EQ(win::win32_error(5), std::errc::permission_denied);
  EXPECT_EQ(win::win32_error(109), std::errc::broken_pipe);
  EXPECT_EQ(win::hresult_error(static_cast<long>(0x80070005UL)), std::errc::permission_denied);
  EXPECT_EQ(win::hresult_error(static_cast<long>(0x8007000EUL)), std::errc::not_enough_memory);
  EXPECT_NE(win::win32_error(193), std::errc::no_such_file_or_directory);
  EXPECT_NE(win::hresult_error(static_cast<long>(0x8004100EUL)), std::errc::no_such_file_or_directory);
}

TEST(win_error, thrown_errors_name_the_call) {
  SetLastError(ERROR_ACCESS_DENIED);
  try {
    win::throw_last_error("OpenProcess(4242)");
    ADD_FAILURE() << "no error";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), win::win32_error(5));
    EXPECT_EQ(std::string(e.what()), "OpenProcess(4242): " + win::win32_error(5).message());
  }
  try {
    win::throw_hresult("ConnectServer(root\\LibreHardwareMonitor)", static_cast<long>(0x8004100EUL));
    ADD_FAILURE() << "no error";
  } catch (const std::system_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "ConnectServer(root\\LibreHardwareMonitor): Invalid namespace (HRESULT 0x8004100E)");
  }
}

// A file that is not a program (as a broken download of PresentMon.exe would be).
TEST(win_error, a_child_that_is_no_program_names_the_call_and_the_reason) {
  test::TempDir dir("zs-winerr-");
  const std::filesystem::path program = dir.write("x.exe", "this is text, not a program\r\n");
  try {
    start_child_process(program, {});
    ADD_FAILURE() << "no error";
  } catch (const std::system_error& e) {
    const std::string what = e.what();
    std::cout << "  " << what << "\n";
    EXPECT_EQ(&e.code().category(), &win::win32_category());
    EXPECT_EQ(e.code().value(), ERROR_BAD_EXE_FORMAT);
    EXPECT_EQ(what, "CreateProcessW(" + test::win::utf8(program.wstring()) + "): " + e.code().message());
    EXPECT_TRUE(has(what, "(error 193)")) << what;
    EXPECT_TRUE(has(what, "Bad EXE format") || has(what, "is not a valid Win32 application")) << what;
    expect_no_unknown(what);
  }
}

}  // namespace
}  // namespace zs::platform
