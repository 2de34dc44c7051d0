// Tables for the stand-in GPU management library (tests/support/fake_nvml.cpp) and the text that
// the nvidia-smi stand-ins print for the same two GPUs (tests/support/windows/fake_nvidia_smi.cpp
// prints kNvidiaSmiText; the Linux tests give it to their script).
#pragma once

#include "common/source_status.hpp"

#include "support/env.hpp"
#include "support/files.hpp"

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace zs::test {

// Two GPUs: the first with memory a byte short of the next MiB and power that rounds down at
// two decimals; the second refuses power and fan speed (3: not supported), as nvidia-smi's
// "[N/A]" shows.
inline const char* const kTwoGpus =
    "init 0\n"
    "gpu 0|NVIDIA GeForce RTX 4080|35|537919487|17171480576|55|915|120524|40\n"
    "gpu 0|NVIDIA GeForce GT 1030|3|104857600|2147483648|41|139|!3|!3\n";

inline const char* const kNvidiaSmiText =
    "0, NVIDIA GeForce RTX 4080, 35, 512, 16376, 55, 915, 120.52, 40\n"
    "1, NVIDIA GeForce GT 1030, 3, 100, 2048, 41, 139, [N/A], [N/A]\n";

inline std::string fake_nvml_library() { return ZS_FAKE_NVML_LIBRARY; }

// The stand-in library's table (and its call log) for the object's life.
class FakeNvmlTable {
 public:
  explicit FakeNvmlTable(const std::string& table) : dir_("zs-fake-nvml-") {
    std::ofstream(dir_.path() / "table") << table;
    set_env("ZS_FAKE_NVML_TABLE", (dir_.path() / "table").string());
    set_env("ZS_FAKE_NVML_LOG", (dir_.path() / "log").string());
  }
  ~FakeNvmlTable() {
    unset_env("ZS_FAKE_NVML_TABLE");
    unset_env("ZS_FAKE_NVML_LOG");
  }
  FakeNvmlTable(const FakeNvmlTable&) = delete;
  FakeNvmlTable& operator=(const FakeNvmlTable&) = delete;

  // "init\n", "init\nshutdown\n", ...
  std::string log() const {
    std::ifstream in(dir_.path() / "log");
    std::string out, line;
    while (std::getline(in, line)) out += line + "\n";
    return out;
  }

 private:
  TempDir dir_;
};

inline std::optional<SourceStatus> board_entry(const SourceBoard& board, const std::string& name) {
  for (const auto& e : board.list()) {
    if (e.name == name) return e;
  }
  return std::nullopt;
}

}  // namespace zs::test
