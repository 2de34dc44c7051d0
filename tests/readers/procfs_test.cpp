#include "readers/procfs.hpp"

#include <gtest/gtest.h>

namespace zs {
namespace {

TEST(procfs, stat_cpu_line_idle_includes_iowait_total_excludes_guest) {
  const auto t = parse_proc_stat_cpu(
      "cpu  100 20 30 400 50 6 7 8 9 10\n"
      "cpu0 50 10 15 200 25 3 3 4 4 5\n"
      "intr 12345 0 0\n");
  EXPECT_EQ(t.idle, 450u);
  EXPECT_EQ(t.total, 621u);  // guest 9 and guest_nice 10 are already in user and nice
}

TEST(procfs, stat_cpu_line_of_older_kernels) {
  const auto t = parse_proc_stat_cpu("cpu 1 2 3 4\n");
  EXPECT_EQ(t.idle, 4u);
  EXPECT_EQ(t.total, 10u);
}

TEST(procfs, stat_malformed_throws) {
  for (const char* text : {"", "cpu0 1 2 3 4 5\n", "cpu  1 2 x 4\n", "cpu  1 2 3\n", "cpu  1 2 3 -4\n"}) {
    EXPECT_THROW(parse_proc_stat_cpu(text), std::runtime_error) << text;
  }
}

TEST(procfs, meminfo_to_bytes) {
  const auto m = parse_meminfo(
      "MemTotal:       16777216 kB\n"
      "MemFree:         1000000 kB\n"
      "MemAvailable:    8388608 kB\n"
      "Buffers:          100000 kB\n");
  EXPECT_EQ(m.total, 17179869184u);  // 2^34
  EXPECT_EQ(m.available, 8589934592u);
}

TEST(procfs, meminfo_malformed_throws) {
  for (const char* text : {"MemTotal: 100 kB\n", "MemAvailable: 100 kB\n", "MemTotal: abc kB\nMemAvailable: 1 kB\n",
                           "MemTotal: 100\nMemAvailable: 1 kB\n"}) {
    EXPECT_THROW(parse_meminfo(text), std::runtime_error) << text;
  }
}

TEST(procfs, cpuinfo_mean_of_cpu_mhz_lines) {
  const auto mhz = parse_cpuinfo_mhz(
      "processor\t: 0\ncpu MHz\t\t: 2400.500\nmodel name\t: X\n\n"
      "processor\t: 1\ncpu MHz\t\t: 1600.500\n");
  ASSERT_TRUE(mhz.has_value());
  EXPECT_DOUBLE_EQ(*mhz, 2000.5);
  EXPECT_FALSE(parse_cpuinfo_mhz("processor\t: 0\nBogoMIPS\t: 48.00\n").has_value());
  EXPECT_THROW(parse_cpuinfo_mhz("cpu MHz\t\t: fast\n"), std::runtime_error);
}

TEST(procfs, cpufreq_khz) {
  EXPECT_EQ(parse_cpufreq_khz("3600000\n"), 3600000u);
  EXPECT_THROW(parse_cpufreq_khz(""), std::runtime_error);
  EXPECT_THROW(parse_cpufreq_khz("<unknown>\n"), std::runtime_error);
}

}  // namespace
}  // namespace zs
