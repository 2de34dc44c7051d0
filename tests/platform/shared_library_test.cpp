// Loading a library at run time: a system library and one of its functions, a missing file, and
// on Windows no bare name searched on the path.
#include "platform/shared_library.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace zs::platform {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
fs::path system_library() {
  wchar_t buffer[MAX_PATH];
  // On success the count leaves out the terminating null, so buffer and n together give exactly
  // the folder's text.
  const UINT n = GetSystemDirectoryW(buffer, MAX_PATH);
  return fs::path(std::wstring(buffer, n)) / L"kernel32.dll";
}
constexpr const char* kFunction = "GetCurrentProcessId";
#else
// A bare name is enough here: the dynamic linker finds it on its own search path.
fs::path system_library() { return "libc.so.6"; }
constexpr const char* kFunction = "getpid";
#endif

TEST(shared_library, a_system_library_and_its_function) {
  // Starts non-empty so that the check below proves a successful open clears it.
  std::string error = "left over";
  const auto library = SharedLibrary::open(system_library(), error);
  ASSERT_NE(library, nullptr) << error;
  EXPECT_EQ(error, "");
  EXPECT_NE(library->symbol(kFunction), nullptr);
  EXPECT_EQ(library->symbol("zs_no_such_function"), nullptr);
}

TEST(shared_library, a_missing_file_is_said_to_be_not_found) {
  // A full path, so on Windows the error is about the missing file and not about a bare name.
  const fs::path missing = fs::temp_directory_path() / "zs-no-such-library-4711.so";
  std::string error;
  EXPECT_EQ(SharedLibrary::open(missing, error), nullptr);
  EXPECT_EQ(error, missing.string() + " not found");
}

#ifdef _WIN32
TEST(shared_library_windows, a_bare_name_is_not_searched) {
  std::string error;
  // The system folder does hold this library, so a null result comes from the form of the name,
  // not from a failed search.
  EXPECT_EQ(SharedLibrary::open("kernel32.dll", error), nullptr);
  EXPECT_EQ(error, "kernel32.dll is not a full path");
}

TEST(shared_library_windows, the_gpu_library_is_looked_for_in_the_system_and_nvsmi_folders) {
  const auto paths = gpu_management_library_paths();
  // Stops the test here on a wrong count, since the lines below index both entries.
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0], system_library().parent_path() / L"nvml.dll");
  // Compared from the end backwards, because the folder above these names can differ between
  // machines.
  EXPECT_EQ(paths[1].filename(), L"nvml.dll");
  EXPECT_EQ(paths[1].parent_path().filename(), L"NVSMI");
  EXPECT_EQ(paths[1].parent_path().parent_path().filename(), L"NVIDIA Corporation");
  EXPECT_TRUE(paths[1].is_absolute());
}
#else
TEST(shared_library_linux, the_gpu_library_is_left_to_the_dynamic_linkers_search) {
  EXPECT_EQ(gpu_management_library_paths(), std::vector<fs::path>{"libnvidia-ml.so.1"});
}
#endif

}  // namespace
}  // namespace zs::platform
