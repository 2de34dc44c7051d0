// The nvidia-smi probe with the NVML reader first under Wine: the stand-in DLL answers, or, where
// it cannot, the stand-in nvidia-smi.exe (fake_nvidia_smi) found on the search path does, with
// the same records for the same two GPUs.
#include "common/source_status.hpp"
#include "hub/nvidia_smi.hpp"
#include "hub/nvml.hpp"
#include "json/json.hpp"

#include <gtest/gtest.h>

#include "hub/nvml_tables.hpp"
#include "support/files.hpp"
#include "support/windows_programs.hpp"

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zs {
namespace {

namespace fs = std::filesystem;

std::string wire(const std::vector<Json>& gpus) {
  std::string out;
  for (const auto& g : gpus) out += json::to_wire(g) + "\n";
  return out;
}

// PATH of this process set to `value` for the object's life.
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

 private:
  std::optional<std::wstring> old_;
};

std::wstring system_folder() {
  wchar_t buffer[MAX_PATH];
  const UINT n = GetSystemDirectoryW(buffer, MAX_PATH);
  return std::wstring(buffer, n);
}

// A Wine process start can take longer than the program's own bound on a loaded machine.
constexpr std::chrono::milliseconds kGenerousRunLimit{20000};

TEST(nvml_windows, the_library_first_and_nvidia_smi_where_it_gives_no_answer) {
  test::TempDir bin("zs-fake-bin-");
  fs::copy_file(test::win::test_program("fake_nvidia_smi"), bin.path() / "nvidia-smi.exe");
  ScopedPath path(bin.path().wstring() + L";" + system_folder());

  const fs::path fake = test::fake_nvml_library();
  const fs::path missing = fake.parent_path() / "no-such-nvml.dll";
  struct Case {
    const char* what;
    fs::path library;
    std::string table;
    bool nvidia_smi_runs;
    SourceState nvml_state;
  };
  const Case cases[] = {
      {"the library answers, the second GPU refusing two values", fake, test::kTwoGpus, false, SourceState::ok},
      {"no library", missing, test::kTwoGpus, true, SourceState::absent},
      {"init fails", fake, "init 9\n", true, SourceState::failed},
      {"a GPU without a handle", fake,
       "gpu 0|NVIDIA GeForce RTX 4080|35|537919487|17171480576|55|915|120524|40\ngpu 15|x|0|0|0|0|0|0|0\n", true,
       SourceState::failed},
  };
  const std::string stand_in_records = wire(parse_nvidia_smi_output(test::kNvidiaSmiText));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::remove(bin.path() / "nvidia-smi.log", ec);
    test::FakeNvmlTable table(c.table);
    SourceBoard board([] { return std::int64_t{1}; });
    NvidiaSmiProbe probe({}, kGenerousRunLimit);
    probe.use_nvml_first(std::make_shared<NvmlReader>(std::vector<fs::path>{c.library}, &board));
    probe.report_to(&board);
    EXPECT_EQ(wire(probe.get_gpu_stats()), stand_in_records);
    EXPECT_EQ(fs::exists(bin.path() / "nvidia-smi.log"), c.nvidia_smi_runs);
    EXPECT_EQ(test::board_entry(board, "nvml")->state, c.nvml_state);
    EXPECT_EQ(test::board_entry(board, "nvidia_smi")->detail,
              c.nvidia_smi_runs ? "2 GPUs" : "not started: NVML gives the values");
  }
}

}  // namespace
}  // namespace zs
