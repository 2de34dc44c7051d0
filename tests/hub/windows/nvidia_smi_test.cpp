// The nvidia-smi probe finding a real Windows program (the stand-in fake_nvidia_smi, as
// nvidia-smi.exe) on the search path, and nothing when no folder of the path has one.
#include "hub/nvidia_smi.hpp"

#include "platform/process_env.hpp"
#include "platform/program_search.hpp"

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/windows_programs.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace zs {
namespace {

namespace fs = std::filesystem;

// PATH of this process set to `value` for the object's life (SearchPathW reads the process's).
class ScopedPath {
 public:
  explicit ScopedPath(const std::wstring& value) {
    wchar_t buffer[32767];
    const DWORD n = GetEnvironmentVariableW(L"PATH", buffer, 32767);
    if (n > 0 && n < 32767) old_ = std::wstring(buffer, n);
    SetEnvironmentVariableW(L"PATH", value.c_str());
  }
  ~ScopedPath() { SetEnvironmentVariableW(L"PATH", old_ ? old_->c_str() : nullptr); }
  ScopedPath(const ScopedPath&) = delete;
  ScopedPath& operator=(const ScopedPath&) = delete;
  const std::wstring& old() const { return *old_; }

 private:
  std::optional<std::wstring> old_;
};

// A Wine process start can take longer than the program's own 2 s bound on a loaded machine;
// these tests are about finding and reading the program, the bound has tests of its own.
constexpr std::chrono::milliseconds kGenerousRunLimit{20000};

std::wstring system_folder() {
  wchar_t buffer[MAX_PATH];
  const UINT n = GetSystemDirectoryW(buffer, MAX_PATH);
  return std::wstring(buffer, n);
}

TEST(nvidia_smi_windows, found_on_the_search_path_and_read) {
  test::TempDir empty("zs-empty-bin-");
  test::TempDir bin("zs-fake-bin-");
  fs::copy_file(test::win::test_program("fake_nvidia_smi"), bin.path() / "nvidia-smi.exe");
  ScopedPath path(empty.path().wstring() + L";" + bin.path().wstring() + L";" + system_folder());

  const auto found = platform::find_program("nvidia-smi");
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE(fs::equivalent(*found, bin.path() / "nvidia-smi.exe")) << found->string();

  NvidiaSmiProbe probe({}, kGenerousRunLimit);
  const auto gpus = probe.get_gpu_stats();
  std::string wire;
  for (const auto& g : gpus) wire += json::to_wire(g) + "\n";
  EXPECT_EQ(wire,
            R"({"id":"0","name":"NVIDIA GeForce RTX 4080","load":35.0,"memory_used":512.0,"memory_total":16376.0,)"
            R"("temperature":55.0,"clock":915.0,"power":120.52,"fan_speed":40.0})"
            "\n"
            R"({"id":"1","name":"NVIDIA GeForce GT 1030","load":3.0,"memory_used":100.0,"memory_total":2048.0,)"
            R"("temperature":41.0,"clock":139.0,"power":0.0,"fan_speed":0.0})"
            "\n");
  EXPECT_EQ(test::read_file(bin.path() / "nvidia-smi.log"),
            "arg --query-gpu=index,name,utilization.gpu,memory.used,memory.total,temperature.gpu,clocks.gr,"
            "power.draw,fan.speed\narg --format=csv,noheader,nounits\nend\n");
}

TEST(nvidia_smi_windows, missing_program_gives_no_records) {
  test::TempDir empty("zs-empty-bin-");
  ScopedPath path(empty.path().wstring() + L";" + system_folder());
  EXPECT_EQ(platform::find_program("nvidia-smi"), std::nullopt);
  NvidiaSmiProbe probe({}, kGenerousRunLimit);
  EXPECT_TRUE(probe.get_gpu_stats().empty());
}

// Started with WINEPATH naming a folder that holds the stand-in (the CTest entry
// nvidia_smi_windows.winepath does so), the program is found where Wine put it on PATH.
TEST(nvidia_smi_windows, found_through_the_sessions_own_path) {
  const auto expected = platform::get_env("ZS_EXPECTED_NVIDIA_SMI");
  if (!expected) GTEST_SKIP() << "run by the CTest entry that sets WINEPATH";
  const auto found = platform::find_program("nvidia-smi");
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE(fs::equivalent(*found, test::win::from_build_path(*expected))) << found->string();
  EXPECT_EQ(NvidiaSmiProbe({}, kGenerousRunLimit).get_gpu_stats().size(), 2u);
}

}  // namespace
}  // namespace zs
