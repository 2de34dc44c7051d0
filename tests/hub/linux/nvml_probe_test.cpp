// The nvidia-smi probe with the NVML reader first: the stand-in library answers, or, where it
// cannot, the stand-in nvidia-smi script does, with the same records for the same two GPUs.
#include "common/source_status.hpp"
#include "hub/nvidia_smi.hpp"
#include "hub/nvml.hpp"
#include "json/json.hpp"

#include <gtest/gtest.h>

#include "hub/nvml_tables.hpp"
#include "support/fake_nvidia_smi.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zs {
namespace {

namespace fs = std::filesystem;

// One line of wire text per record, so key order and number format are compared too; an empty list
// gives an empty string.
std::string wire(const std::vector<Json>& gpus) {
  std::string out;
  for (const auto& g : gpus) out += json::to_wire(g) + "\n";
  return out;
}

TEST(nvml_linux, the_library_first_and_nvidia_smi_where_it_gives_no_answer) {
  const std::string fake = test::fake_nvml_library();
  const std::string missing = (fs::path(fake).parent_path() / "no-such-nvml-library").string();
  struct Case {
    const char* what;
    std::string library;
    std::string table;
    // 0 when the library's answer is used, 1 when the script has to step in.
    int nvidia_smi_runs;
    SourceState nvml_state;
    std::string nvidia_smi_detail;
  };
  // In the last case GPU 0 has a full set of values, yet one unusable GPU discards the library's
  // whole answer and the script supplies both records.
  const Case cases[] = {
      {"the library answers, the second GPU refusing two values", fake, test::kTwoGpus, 0, SourceState::ok, "not started: NVML gives the values"},
      {"no library", missing, test::kTwoGpus, 1, SourceState::absent, "2 GPUs"},
      {"init fails", fake, "init 9\n", 1, SourceState::failed, "2 GPUs"},
      {"a GPU without a handle", fake,
       "gpu 0|NVIDIA GeForce RTX 4080|35|537919487|17171480576|55|915|120524|40\ngpu 15|x|0|0|0|0|0|0|0\n", 1,
       SourceState::failed, "2 GPUs"},
  };
  const std::string body = std::string("printf '") + test::kNvidiaSmiText + "'\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::FakeNvmlTable table(c.table);
    test::FakeNvidiaSmi nvidia_smi(body);
    // Parsed from the text the script prints, so each case expects the same records whichever
    // source answered.
    const std::string stand_in_records = wire(parse_nvidia_smi_output(test::kNvidiaSmiText));
    SourceBoard board([] { return std::int64_t{1}; });
    NvidiaSmiProbe probe;
    // Set up before the first get_gpu_stats, which is the call that picks the source.
    probe.use_nvml_first(std::make_shared<NvmlReader>(std::vector<fs::path>{c.library}, &board));
    probe.report_to(&board);
    EXPECT_EQ(wire(probe.get_gpu_stats()), stand_in_records);
    EXPECT_EQ(nvidia_smi.runs(), c.nvidia_smi_runs);
    EXPECT_EQ(test::board_entry(board, "nvml")->state, c.nvml_state);
    const auto entry = test::board_entry(board, "nvidia_smi");
    // Stays ok even when the program was not started; the detail text tells the two situations
    // apart.
    EXPECT_EQ(entry->state, SourceState::ok);
    EXPECT_EQ(entry->detail, c.nvidia_smi_detail);
  }
}

TEST(nvml_linux, neither_source_gives_no_records_and_says_so) {
  test::TempDir empty("zs-empty-bin-");
  const char* old = std::getenv("PATH");
  // Copied before setenv, which may invalidate the pointer getenv returned.
  const std::string old_path = old != nullptr ? old : "";
  ::setenv("PATH", empty.path().c_str(), 1);
  SourceBoard board([] { return std::int64_t{1}; });
  NvidiaSmiProbe probe;
  // A bare library name without a folder, and the detail below repeats it as given.
  probe.use_nvml_first(std::make_shared<NvmlReader>(std::vector<fs::path>{"libzs-no-such-nvml.so.1"}, &board));
  probe.report_to(&board);
  EXPECT_EQ(wire(probe.get_gpu_stats()), "");
  ::setenv("PATH", old_path.c_str(), 1);
  // A source that is not installed counts as absent, while one that is there but does not work
  // counts as failed.
  EXPECT_EQ(test::board_entry(board, "nvml")->state, SourceState::absent);
  EXPECT_EQ(test::board_entry(board, "nvml")->detail, "libzs-no-such-nvml.so.1 not found");
  EXPECT_EQ(test::board_entry(board, "nvidia_smi")->state, SourceState::absent);
  EXPECT_EQ(test::board_entry(board, "nvidia_smi")->detail, "nvidia-smi not found");
}

}  // namespace
}  // namespace zs
