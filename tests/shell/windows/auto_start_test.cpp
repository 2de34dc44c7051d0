// The start-with-login switch against the registry of a real Windows session (Wine's). The
// current user's hive is redirected, for this process only, to a key of its own
// (RegOverridePredefKey), so the session's own Run key is never touched: what the program
// writes lands under HKCU\Software\ZelvaroServerTests\auto_start-<pid>, where another program
// (reg.exe) reads it back.
#include "shell/auto_start.hpp"

#include "platform/process_env.hpp"
#include "shell/settings.hpp"

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/windows_programs.hpp"

#include <windows.h>

#include <optional>
#include <string>

namespace zs {
namespace {

namespace fs = std::filesystem;

// The path has no root in it, so it serves both for HKEY_CURRENT_USER and for the test's own key.
constexpr const wchar_t* RUN_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// Must equal the value name the program writes, or value() finds nothing.
constexpr const wchar_t* VALUE_NAME = L"Zelvaro Server";

struct RegistryValue {
  DWORD type = 0;
  std::wstring text;  // REG_SZ data without its terminating NUL
};

// Redirects HKEY_CURRENT_USER for each test and keeps root_ as a direct handle to the key behind
// it. The program's calls go through the redirected hive, while the helpers here use root_ to set
// up or check the same data independently.
class auto_start_registry : public ::testing::Test {
 protected:
  void SetUp() override {
    own_ = L"Software\\ZelvaroServerTests\\auto_start-" + std::to_wstring(GetCurrentProcessId());
    // Process ids are used again, so a key left by an earlier run may have the same name. Nothing
    // is redirected yet, and the path is looked up in the real hive.
    RegDeleteTreeW(HKEY_CURRENT_USER, own_.c_str());
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, own_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &root_,
                              nullptr),
              ERROR_SUCCESS);
    // The program does not create the Run key itself, so it has to exist before a test can switch
    // on.
    HKEY run = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root_, RUN_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &run, nullptr), ERROR_SUCCESS);
    RegCloseKey(run);
    // Comes last: from here on HKEY_CURRENT_USER means root_, and own_ would be looked up below
    // itself.
    ASSERT_EQ(RegOverridePredefKey(HKEY_CURRENT_USER, root_), ERROR_SUCCESS);
  }
  void TearDown() override {
    // The redirection has to end first, because own_ is a path in the real hive and the delete
    // below would otherwise miss it.
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    if (root_ != nullptr) RegCloseKey(root_);
    RegDeleteTreeW(HKEY_CURRENT_USER, own_.c_str());
  }

  // The value as the registry holds it, read past the redirection.
  std::optional<RegistryValue> value() const {
    HKEY run = nullptr;
    if (RegOpenKeyExW(root_, RUN_KEY, 0, KEY_READ, &run) != ERROR_SUCCESS) return std::nullopt;
    RegistryValue out;
    DWORD bytes = 0;
    // Without a buffer this call gives just the type and the size in bytes, which the second call
    // needs.
    LONG status = RegQueryValueExW(run, VALUE_NAME, nullptr, &out.type, nullptr, &bytes);
    if (status == ERROR_SUCCESS) {
      // The size is in bytes and the string counts wide characters: 10 bytes make 5 characters,
      // plus one spare so that the buffer is never empty.
      std::wstring data(bytes / sizeof(wchar_t) + 1, L'\0');
      status = RegQueryValueExW(run, VALUE_NAME, nullptr, &out.type, reinterpret_cast<BYTE*>(data.data()), &bytes);
      // Cuts off the spare element. REG_SZ data usually includes its ending NUL, which the loop
      // then removes so that the text can be compared.
      data.resize(bytes / sizeof(wchar_t));
      while (!data.empty() && data.back() == L'\0') data.pop_back();
      out.text = data;
    }
    RegCloseKey(run);
    if (status != ERROR_SUCCESS) return std::nullopt;
    return out;
  }

  // Works through root_, so it is the test's own Software tree that goes.
  void delete_run_key() const { ASSERT_EQ(RegDeleteTreeW(root_, L"Software"), ERROR_SUCCESS); }

  std::wstring own_;
  HKEY root_ = nullptr;
  // Declared before config_, whose initial value uses it: members are initialised in the order of
  // declaration.
  test::TempDir dir_{"zs-auto-start-"};
  fs::path config_ = dir_.path() / "config.json";
};

void set_minimized(const fs::path& config, const Json& value) {
  update_config(config, [&](Json& cfg) { cfg[std::string(SETTING_START_MINIMIZED)] = value; });
}

// The path is quoted in each case, even without spaces, and the flag stands outside the quotes.
// The text "false" gives --minimized because a string that is not empty counts as set.
TEST_F(auto_start_registry, command_text_for_each_path_and_flag) {
  struct Case {
    const wchar_t* exe;
    std::optional<Json> minimized;  // none: no settings file
    const wchar_t* command;
  };
  const Case cases[] = {
      {L"C:\\Program Files\\Zelvaro Server\\ZelvaroServer.exe", std::nullopt,
       L"\"C:\\Program Files\\Zelvaro Server\\ZelvaroServer.exe\""},
      {L"C:\\Program Files\\Zelvaro Server\\ZelvaroServer.exe", Json(true),
       L"\"C:\\Program Files\\Zelvaro Server\\ZelvaroServer.exe\" --minimized"},
      {L"D:\\Jogos\\A\u00e7\u00e3o \u00e9 \u00d3tima\\ZelvaroServer.exe", Json(false),
       L"\"D:\\Jogos\\A\u00e7\u00e3o \u00e9 \u00d3tima\\ZelvaroServer.exe\""},
      {L"C:\\zs\\ZelvaroServer.exe", Json("false"), L"\"C:\\zs\\ZelvaroServer.exe\" --minimized"},
  };
  for (const auto& c : cases) {
    // Removes the settings of the case before, so that a case without a value really runs without
    // a file.
    fs::remove(config_);
    if (c.minimized) set_minimized(config_, *c.minimized);
    ASSERT_TRUE(enable_auto_start_for(fs::path(c.exe), config_)) << test::win::utf8(c.exe);
    const auto v = value();
    // Has to stop the test on failure, since the lines below look inside the optional.
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(test::win::utf8(v->text), test::win::utf8(c.command));
    EXPECT_TRUE(is_auto_start_enabled());
  }
}

TEST_F(auto_start_registry, on_twice_then_off_then_off_again) {
  EXPECT_FALSE(is_auto_start_enabled());
  EXPECT_TRUE(enable_auto_start(config_));
  EXPECT_TRUE(enable_auto_start(config_));
  // The running executable, quoted.
  const auto v = value();
  ASSERT_TRUE(v.has_value());
  // Appended, not inserted at the front: GCC 12 takes such an insert for an overlapping copy (-Wrestrict).
  std::string quoted = "\"";
  quoted += test::win::utf8(platform::executable_path().wstring());
  quoted += '"';
  EXPECT_EQ(test::win::utf8(v->text), quoted);
  EXPECT_TRUE(is_auto_start_enabled());

  EXPECT_TRUE(disable_auto_start());
  EXPECT_FALSE(value().has_value());
  EXPECT_FALSE(is_auto_start_enabled());
  EXPECT_FALSE(disable_auto_start());
}

TEST_F(auto_start_registry, a_foreign_value_of_any_type_counts_as_on) {
  HKEY run = nullptr;
  ASSERT_EQ(RegOpenKeyExW(root_, RUN_KEY, 0, KEY_SET_VALUE, &run), ERROR_SUCCESS);
  const DWORD number = 1;
  // Written through root_ with a type the program does not use itself: being on depends on the
  // value being there, not on its text.
  RegSetValueExW(run, VALUE_NAME, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
  RegCloseKey(run);
  EXPECT_TRUE(is_auto_start_enabled());
  EXPECT_TRUE(disable_auto_start());
  EXPECT_FALSE(is_auto_start_enabled());
}

TEST_F(auto_start_registry, missing_run_key_is_never_created) {
  delete_run_key();
  EXPECT_FALSE(is_auto_start_enabled());
  EXPECT_FALSE(enable_auto_start(config_));
  EXPECT_FALSE(disable_auto_start());
  HKEY run = nullptr;
  // Opening still fails after all three calls, so not even the failed switch-on left a key behind.
  EXPECT_NE(RegOpenKeyExW(root_, RUN_KEY, 0, KEY_READ, &run), ERROR_SUCCESS);
}

// Another program sees the value where Windows looks for it at log-on (here under the
// redirected hive).
TEST_F(auto_start_registry, reg_exe_reads_the_written_command) {
  set_minimized(config_, Json(true));
  ASSERT_TRUE(enable_auto_start_for(fs::path(L"C:\\Program Files\\Zelvaro Server\\ZelvaroServer.exe"), config_));
  wchar_t system[MAX_PATH];
  // The returned length leaves out the ending NUL, so it can be used directly to build the string.
  const UINT n = GetSystemDirectoryW(system, MAX_PATH);
  ASSERT_GT(n, 0u);
  // The redirection holds for this process only. reg.exe sees the real hive and needs the full way
  // down through own_.
  const std::wstring key = L"HKCU\\" + own_ + L"\\" + RUN_KEY;
  test::win::StartedProgram reg(fs::path(std::wstring(system, n)) / L"reg.exe",
                                {L"query", key, L"/v", VALUE_NAME});
  std::string output;
  while (auto line = reg.read_line(std::chrono::seconds(20))) output += *line + "\n";
  // The output is read to its end before waiting, as a program whose pipe is full would block and
  // not exit.
  EXPECT_EQ(reg.wait_for(std::chrono::seconds(20)), 0u) << output;
  EXPECT_NE(output.find("Zelvaro Server"), std::string::npos) << output;
  EXPECT_NE(output.find("REG_SZ"), std::string::npos) << output;
  EXPECT_NE(output.find("\"C:\\Program Files\\Zelvaro Server\\ZelvaroServer.exe\" --minimized"), std::string::npos)
      << output;

  ASSERT_TRUE(disable_auto_start());
  test::win::StartedProgram gone(fs::path(std::wstring(system, n)) / L"reg.exe", {L"query", key, L"/v", VALUE_NAME});
  // The lines are read and dropped just to let the program finish.
  while (gone.read_line(std::chrono::seconds(20))) {
  }
  // reg query exits with 1 when it does not find the value, which confirms the removal from
  // outside.
  EXPECT_EQ(gone.wait_for(std::chrono::seconds(20)), 1u);
}

}  // namespace
}  // namespace zs
