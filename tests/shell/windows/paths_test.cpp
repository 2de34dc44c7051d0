// The storage folder's base as a Windows session gives it: %LOCALAPPDATA% (which Wine, like
// Windows, sets to the user's local application data folder), else the profile folder.
#include "shell/paths.hpp"

#include <gtest/gtest.h>

#include "support/files.hpp"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace zs {
namespace {

namespace fs = std::filesystem;

fs::path known_folder(REFKNOWNFOLDERID id) {
  PWSTR folder = nullptr;
  fs::path out;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &folder))) out = folder;
  CoTaskMemFree(folder);
  return out;
}

// Sets (or with none, removes) a variable for this process, as a parent's environment would,
// and puts the old value back at the end of the scope.
class ScopedVariable {
 public:
  ScopedVariable(const wchar_t* name, std::optional<std::wstring> value) : name_(name) {
    if (const wchar_t* old = _wgetenv(name)) old_ = old;
    set(value);
  }
  ~ScopedVariable() { set(old_); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  void set(const std::optional<std::wstring>& value) {
    // An empty value removes the variable from the C runtime's copy.
    _wputenv_s(name_, value ? value->c_str() : L"");
    SetEnvironmentVariableW(name_, value ? value->c_str() : nullptr);
  }
  const wchar_t* name_;
  std::optional<std::wstring> old_;
};

TEST(paths, the_session_value_is_the_local_application_data_folder) {
  const fs::path local = known_folder(FOLDERID_LocalAppData);
  ASSERT_FALSE(local.empty());
  const auto base = storage_base(storage_inputs_from_environment());
  ASSERT_TRUE(base.has_value());
  EXPECT_TRUE(fs::equivalent(*base, local)) << base->string() << " vs " << local.string();
}

TEST(paths, set_base_gets_the_folder_made_with_its_parents) {
  test::TempDir dir("zs-storage-");
  const fs::path base = dir.path() / L"Usu\u00e1rio" / "Local";
  ScopedVariable variable(L"LOCALAPPDATA", base.wstring());
  const fs::path folder = choose_storage_folder(storage_inputs_from_environment(), dir.path() / "install");
  EXPECT_EQ(folder, base / "ZelvaroServer");
  EXPECT_TRUE(fs::is_directory(folder));
}

TEST(paths, unset_base_is_the_profile_folder) {
  const fs::path profile = known_folder(FOLDERID_Profile);
  ASSERT_FALSE(profile.empty());
  ScopedVariable variable(L"LOCALAPPDATA", std::nullopt);
  const auto base = storage_base(storage_inputs_from_environment());
  ASSERT_TRUE(base.has_value());
  EXPECT_TRUE(fs::equivalent(*base, profile)) << base->string() << " vs " << profile.string();
}

}  // namespace
}  // namespace zs
