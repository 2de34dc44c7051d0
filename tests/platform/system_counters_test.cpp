#include "platform/system_counters.hpp"
#include "readers/procfs.hpp"

#include <gtest/gtest.h>

#include <variant>

namespace zs::platform {
namespace {

// The running machine's counters read through the real files and calls. Linux reports the
// kernel's text, which the readers parse; Windows reports the numbers of its own calls.
TEST(system_counters, this_machine_reports_plausible_values) {
  const CpuTimesReport cpu_report = read_cpu_times();
  const bool kernel_text = std::holds_alternative<KernelText>(cpu_report);
  const CpuTimes cpu = cpu_times_of(cpu_report);
  EXPECT_GT(cpu.total, 0u);
  EXPECT_LE(cpu.idle, cpu.total);
  const MemoryReport mem_report = read_memory();
  EXPECT_EQ(std::holds_alternative<KernelText>(mem_report), kernel_text);
  const MemoryBytes mem = memory_of(mem_report);
  EXPECT_GT(mem.total, 0u);
  EXPECT_LE(mem.available, mem.total);
  const CpuFreqReport freq_report = read_cpu_freq();
  EXPECT_EQ(std::holds_alternative<CpuFreqTexts>(freq_report), kernel_text);
  if (auto mhz = cpu_freq_mhz_of(freq_report)) {
    EXPECT_GT(*mhz, 0.0);
  }
  EXPECT_FALSE(host_name().empty());
  EXPECT_EQ(os_name(), kernel_text ? "Linux" : "Windows");
  EXPECT_FALSE(os_release().empty());
  if (!kernel_text) {
    EXPECT_EQ(os_release(), "10");  // Windows 10 and 11 alike
  }
}

}  // namespace
}  // namespace zs::platform
