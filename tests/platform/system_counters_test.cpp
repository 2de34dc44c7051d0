#include "platform/system_counters.hpp"

#include <gtest/gtest.h>

namespace zs::platform {
namespace {

// The running machine's counters read through the real files and calls.
TEST(system_counters, this_machine_reports_plausible_values) {
  const CpuTimes cpu = read_cpu_times();
  EXPECT_GT(cpu.total, 0u);
  EXPECT_LE(cpu.idle, cpu.total);
  const MemoryBytes mem = read_memory();
  EXPECT_GT(mem.total, 0u);
  EXPECT_LE(mem.available, mem.total);
  if (auto mhz = read_cpu_freq_mhz()) {
    EXPECT_GT(*mhz, 0.0);
  }
  EXPECT_FALSE(host_name().empty());
  EXPECT_EQ(os_name(), "Linux");
  EXPECT_FALSE(os_release().empty());
}

}  // namespace
}  // namespace zs::platform
