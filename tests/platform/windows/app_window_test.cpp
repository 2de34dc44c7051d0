// The app window opener against a stand-in Edge registered under "App Paths" (this prefix's
// current user; the registration is the test's own and removed afterwards).
#include "platform/browser.hpp"
#include "platform/display.hpp"

#include "support/files.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace zs::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const wchar_t* KEY = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";

const fs::path FAKE_EDGE = fs::path(ZS_TEST_PROGRAMS_DIR) / "fake_msedge.exe";

// The registration is one key of the prefix, and CTest runs each test of this file as its own
// process, possibly at once: a test holds this named mutex while it registers, uses and removes it.
class AppPathsTurn {
 public:
  AppPathsTurn() : mutex_(CreateMutexW(nullptr, FALSE, L"ZelvaroServerTests_AppPaths")) {
    EXPECT_NE(mutex_, nullptr);
    if (mutex_) {
      const DWORD waited = WaitForSingleObject(mutex_, 60'000);
      EXPECT_TRUE(waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) << waited;
    }
  }
  ~AppPathsTurn() {
    if (!mutex_) return;
    ReleaseMutex(mutex_);
    CloseHandle(mutex_);
  }
  AppPathsTurn(const AppPathsTurn&) = delete;
  AppPathsTurn& operator=(const AppPathsTurn&) = delete;

 private:
  HANDLE mutex_;
};

// Holds the registration for its lifetime, so each block in a test removes its key before the next
// one writes another. It cannot be copied, because the destructor of a copy would delete the key
// while the other object still counts on it.
class AppPathsRegistration {
 public:
  explicit AppPathsRegistration(const std::wstring& value) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, KEY, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // A null name sets the key's default value. The size is in bytes and takes in the ending null:
    // two characters make (2 + 1) * 2 = 6.
    EXPECT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  ~AppPathsRegistration() { RegDeleteKeyW(HKEY_CURRENT_USER, KEY); }
  AppPathsRegistration(const AppPathsRegistration&) = delete;
  AppPathsRegistration& operator=(const AppPathsRegistration&) = delete;
};

TEST(app_window, edge_is_found_through_the_users_app_paths_registration_quoted_or_not) {
  AppPathsTurn turn;
  ASSERT_TRUE(fs::is_regular_file(FAKE_EDGE)) << FAKE_EDGE;
  {
    AppPathsRegistration registration(FAKE_EDGE.wstring());
    EXPECT_EQ(find_app_window_browser(), FAKE_EDGE);
  }
  {
    AppPathsRegistration registration(L"\"" + FAKE_EDGE.wstring() + L"\"");
    EXPECT_EQ(find_app_window_browser(), FAKE_EDGE);
  }
  {
    // A registration whose file is gone counts as none (this prefix has no Edge of its own).
    AppPathsRegistration registration(L"C:\\nowhere\\msedge.exe");
    EXPECT_EQ(find_app_window_browser(), std::nullopt);
  }
}

TEST(app_window, edge_is_started_with_the_app_address_and_the_window_size) {
  AppPathsTurn turn;
  test::TempDir dir;
  const fs::path record = dir.path() / "edge.txt";
  AppPathsRegistration registration(FAKE_EDGE.wstring());
  ASSERT_TRUE(SetEnvironmentVariableW(L"ZS_FAKE_MSEDGE_RECORD", record.wstring().c_str()));
  open_app_window("http://127.0.0.1:50123/?key=0123abcd", 850, 600);
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (test::read_file(record).empty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
  SetEnvironmentVariableW(L"ZS_FAKE_MSEDGE_RECORD", nullptr);
  EXPECT_EQ(test::read_file(record), "--app=http://127.0.0.1:50123/?key=0123abcd\n--window-size=850,600\n");
}

TEST(display, an_interactive_session_has_a_display) { EXPECT_TRUE(display_available()); }

}  // namespace
}  // namespace zs::platform
