/*
 * Checks how SystemCounters turns raw readings into a load, a memory figure and names. Lambdas in
 * the fields of a RawSystemCounters supply the readings, so the expected figures do not depend on
 * the machine running the tests. CPU load is worked out against the reading before it, which makes
 * the order of calls part of that test.
 */
#include "hub/system_counters.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace zs {
namespace {

// Raw counters that hand out the given CPU times one call after the other.
RawSystemCounters raw_with_cpu(std::vector<platform::CpuTimes> times) {
  RawSystemCounters raw;
  // The position sits behind a shared_ptr so that copies of the lambda advance one common index. A
  // reading past the end of the list throws from at().
  auto next = std::make_shared<std::size_t>(0);
  raw.cpu_times = [times, next] { return times.at((*next)++); };
  return raw;
}

// The last row shows that a backwards reading still becomes the new base: 2403 - 2400 gives 3
// ticks, none idle, hence 100 %.
TEST(system_counters, cpu_load_first_zero_then_busy_share_of_delta) {
  SystemCounters counters(raw_with_cpu({
      {1000, 2000},  // first reading
      {1050, 2200},  // 50 idle of 200: 75 % busy
      {1150, 2500},  // 100 idle of 300: 66.666.. -> 66.7
      {1150, 2500},  // no time passed
      {1100, 2400},  // counters went backwards
      {1100, 2403},  // 3 busy of 3
  }));
  EXPECT_EQ(counters.cpu_load(), 0.0);
  EXPECT_EQ(counters.cpu_load(), 75.0);
  EXPECT_EQ(counters.cpu_load(), 66.7);
  EXPECT_EQ(counters.cpu_load(), 0.0);
  EXPECT_EQ(counters.cpu_load(), 0.0);
  EXPECT_EQ(counters.cpu_load(), 100.0);
}

TEST(system_counters, memory_used_is_total_less_available) {
  RawSystemCounters raw;
  platform::MemoryBytes bytes{1ull << 34, (1ull << 34) / 3};
  // Captured by reference, so assigning to bytes below changes what the next memory() call sees.
  raw.memory = [&bytes] { return bytes; };
  SystemCounters counters(raw);

  auto m = counters.memory();
  EXPECT_EQ(m.total, 17179869184u);
  EXPECT_EQ(m.used, 17179869184u - 5726623061u);
  EXPECT_EQ(m.percent, 66.7);

  bytes = {0, 0};
  m = counters.memory();
  EXPECT_EQ(m.percent, 0.0);
  EXPECT_EQ(m.used, 0u);

  bytes = {100, 200};  // more available than total: nothing in use
  EXPECT_EQ(counters.memory().used, 0u);
}

TEST(system_counters, os_and_host_and_frequency_pass_through) {
  RawSystemCounters raw;
  raw.os_name = [] { return std::string("Windows"); };
  raw.os_release = [] { return std::string("10"); };
  raw.host_name = [] { return std::string("GAMING-PC"); };
  raw.cpu_freq_mhz = [] { return std::optional<double>(3599.75); };
  SystemCounters counters(raw);
  EXPECT_EQ(counters.os(), "Windows 10");
  EXPECT_EQ(counters.host_name(), "GAMING-PC");
  EXPECT_EQ(counters.cpu_freq_mhz(), 3599.75);
}

// The SystemCounters is built outside EXPECT_THROW, so construction must not take a reading
// itself.
TEST(system_counters, raw_failures_propagate) {
  RawSystemCounters raw;
  raw.cpu_times = []() -> platform::CpuTimes { throw std::runtime_error("/proc/stat"); };
  raw.memory = []() -> platform::MemoryBytes { throw std::runtime_error("/proc/meminfo"); };
  SystemCounters counters(raw);
  EXPECT_THROW(counters.cpu_load(), std::runtime_error);
  EXPECT_THROW(counters.memory(), std::runtime_error);
}

}  // namespace
}  // namespace zs
