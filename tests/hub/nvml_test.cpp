// The NVML reader against the stand-in library (tests/support/fake_nvml.cpp): the records it
// gives are those that nvidia-smi's answer gives for the same values, and each way the library
// can fail leaves the answer to nvidia-smi (none) or to the one field (0.0).
#include "hub/nvml.hpp"

#include "common/source_status.hpp"
#include "hub/nvidia_smi.hpp"
#include "json/json.hpp"

#include <boost/asio/thread_pool.hpp>

#include <gtest/gtest.h>

#include "hub/nvml_tables.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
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

TEST(nvml, values_give_the_record_of_nvidia_smis_line) {
  struct Case {
    const char* what;
    NvmlGpuValues values;
    const char* nvidia_smi_line;  // what nvidia-smi prints for the same values
  };
  const Case cases[] = {
      {"whole values", {0, "NVIDIA A", 35, 536870912, 805306368, 55, 915, 120520, 40},
       "0, NVIDIA A, 35, 512, 768, 55, 915, 120.52, 40"},
      {"memory rounded down to whole MiB, power to two decimals",
       {1, " NVIDIA B ", 100, 1048575, 2097151, 0, 2100, 299996, 100},
       "1, NVIDIA B, 100, 0, 1, 0, 2100, 300.00, 100"},
      {"small power", {2, "NVIDIA C", 0, 0, 0, 30, 0, 4, 0}, "2, NVIDIA C, 0, 0, 0, 30, 0, 0.00, 0"},
      {"refused values", {3, "NVIDIA D", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                          std::nullopt, std::nullopt},
       "3, NVIDIA D, [N/A], [N/A], [N/A], [N/A], [N/A], [N/A], [N/A]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::to_wire(nvml_gpu_record(c.values)) + "\n", wire(parse_nvidia_smi_output(c.nvidia_smi_line)))
        << c.what;
  }
}

TEST(nvml, the_stand_in_library_read_or_left_to_nvidia_smi) {
  const std::string fake = test::fake_nvml_library();
  const std::string missing = (fs::path(fake).parent_path() / "no-such-nvml-library").string();
  const std::string two_gpus_records = wire(parse_nvidia_smi_output(test::kNvidiaSmiText));
  struct Case {
    const char* what;
    std::vector<fs::path> paths;
    std::string table;
    std::optional<std::string> records;  // none: left to nvidia-smi
    SourceState state;
    std::string detail;  // the "nvml" entry's detail; "…" at its end: a prefix
    std::string log;     // the library's calls, the reader gone
  };
  const Case cases[] = {
      {"two GPUs, the second refusing two values", {fake}, test::kTwoGpus, two_gpus_records, SourceState::ok,
       "2 GPUs; GPU 1 without power, fan_speed", "init\nshutdown\n"},
      {"a missing library first, then the stand-in", {missing, fake}, test::kTwoGpus, two_gpus_records,
       SourceState::ok, "2 GPUs; GPU 1 without power, fan_speed", "init\nshutdown\n"},
      {"no library", {missing}, test::kTwoGpus, std::nullopt, SourceState::absent, missing + " not found", ""},
      {"init fails (driver not loaded)", {fake}, "init 9\n", std::nullopt, SourceState::failed,
       "nvmlInit_v2 returned 9", "init\n"},
      {"counting fails", {fake}, "count !999\n", std::nullopt, SourceState::failed,
       "nvmlDeviceGetCount_v2 returned 999", "init\nshutdown\n"},
      {"the second GPU gives no handle", {fake},
       "gpu 0|NVIDIA A|1|0|0|1|1|1000|1\ngpu 15|NVIDIA B|1|0|0|1|1|1000|1\n", std::nullopt, SourceState::failed,
       "GPU 1: nvmlDeviceGetHandleByIndex_v2 returned 15", "init\nshutdown\n"},
      {"a GPU gives no name", {fake}, "gpu 0|!2|1|0|0|1|1|1000|1\n", std::nullopt, SourceState::failed,
       "GPU 0: nvmlDeviceGetName returned 2", "init\nshutdown\n"},
      {"memory refused: both memory values 0.0", {fake}, "gpu 0|NVIDIA A|7|!3|1048576|50|300|1000|20\n",
       wire(parse_nvidia_smi_output("0, NVIDIA A, 7, [N/A], [N/A], 50, 300, 1.00, 20")), SourceState::ok,
       "1 GPU; GPU 0 without memory", "init\nshutdown\n"},
      {"no GPU", {fake}, "init 0\n", std::string(), SourceState::ok, "0 GPUs", "init\nshutdown\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::FakeNvmlTable table(c.table);
    SourceBoard board([] { return std::int64_t{1}; });
    {
      NvmlReader reader(c.paths, &board);
      const auto gpus = reader.read_gpu_stats();
      ASSERT_EQ(gpus.has_value(), c.records.has_value());
      if (gpus) {
        EXPECT_EQ(wire(*gpus), *c.records);
      }
      const auto entry = test::board_entry(board, "nvml");
      ASSERT_TRUE(entry.has_value());
      EXPECT_EQ(entry->state, c.state);
      EXPECT_EQ(entry->detail, c.detail);
      // A library that could not be started is not tried again at once; one that was gives
      // the same answer again.
      const auto again = reader.read_gpu_stats();
      EXPECT_EQ(again.has_value(), c.records.has_value());
      EXPECT_EQ(again ? wire(*again) : "", gpus ? wire(*gpus) : "");
    }
    EXPECT_EQ(table.log(), c.log);
  }
}

// On the server the library is read on the worker pool, as the program is: the caller gets the
// previous answer (none at first) and never waits for the read.
TEST(nvml, read_on_the_pool_by_the_nvidia_smi_probe) {
  test::FakeNvmlTable table(test::kTwoGpus);
  SourceBoard board([] { return std::int64_t{1}; });
  boost::asio::thread_pool pool(1);
  {
    NvidiaSmiProbe probe(pool.get_executor());
    probe.use_nvml_first(std::make_shared<NvmlReader>(std::vector<fs::path>{test::fake_nvml_library()}, &board));
    probe.report_to(&board);
    EXPECT_EQ(wire(probe.get_gpu_stats()), "");
    for (int i = 0; i < 10000 && probe.running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_FALSE(probe.running());
    EXPECT_EQ(wire(probe.get_gpu_stats()), wire(parse_nvidia_smi_output(test::kNvidiaSmiText)));
    EXPECT_EQ(test::board_entry(board, "nvidia_smi")->detail, "not started: NVML gives the values");
  }
  pool.join();
  EXPECT_EQ(table.log(), "init\nshutdown\n");
}

}  // namespace
}  // namespace zs
