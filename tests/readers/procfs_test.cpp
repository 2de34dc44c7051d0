/*
 * Checks the parsers that turn the text of Linux's /proc and cpufreq files into CPU times, memory
 * sizes and clock rates. The last test covers the step above them, which takes a platform report
 * holding either finished numbers or raw text and calls the parsers only for text. Malformed input
 * must throw std::runtime_error, while a clock that is simply not reported gives an empty
 * optional.
 */
#include "readers/procfs.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace zs {
namespace {

TEST(procfs, stat_cpu_line_idle_includes_iowait_total_excludes_guest) {
  const auto t = parse_proc_stat_cpu(
      "cpu  100 20 30 400 50 6 7 8 9 10\n"
      "cpu0 50 10 15 200 25 3 3 4 4 5\n"
      "intr 12345 0 0\n");
  // Idle is 400 + 50, and the total is the sum of the first eight fields, 100 through 8.
  EXPECT_EQ(t.idle, 450u);
  EXPECT_EQ(t.total, 621u);  // guest 9 and guest_nice 10 are already in user and nice
}

TEST(procfs, stat_cpu_line_of_older_kernels) {
  // Four fields are the minimum; the absent ones, iowait among them, count as zero.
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
  // Both lines are required, and so is the kB unit.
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

TEST(procfs, reports_of_numbers_or_kernel_text_to_values) {
  using platform::CpuFreqTexts;
  const platform::CpuTimes times = cpu_times_of(platform::CpuTimes{7, 70});
  EXPECT_EQ(times.idle, 7u);
  EXPECT_EQ(times.total, 70u);
  EXPECT_EQ(cpu_times_of(std::string("cpu 1 2 3 4\n")).total, 10u);
  EXPECT_THROW(cpu_times_of(std::string("cpu 1 2\n")), std::runtime_error);

  EXPECT_EQ(memory_of(platform::MemoryBytes{100, 40}).available, 40u);
  EXPECT_EQ(memory_of(std::string("MemTotal: 2 kB\nMemAvailable: 1 kB\n")).total, 2048u);
  EXPECT_THROW(memory_of(std::string("MemTotal: 2 kB\n")), std::runtime_error);

  struct Case {
    const char* what;
    platform::CpuFreqReport report;
    std::optional<double> expected;
  };
  const std::string cpuinfo = "cpu MHz\t\t: 1200.0\ncpu MHz\t\t: 1300.0\n";
  // The cpufreq files win over cpuinfo when there are any: (3600000 + 2400000) / 2 kHz is 3000
  // MHz, not the 1250 of cpuinfo.
  const Case cases[] = {
      {"numbers as they are", std::optional<double>(3400.5), 3400.5},
      {"no clock reported", std::optional<double>(), std::nullopt},
      {"mean of the cpufreq files in MHz", CpuFreqTexts{{"3600000\n", "2400000\n"}, cpuinfo}, 3000.0},
      {"cpuinfo without cpufreq files", CpuFreqTexts{{}, cpuinfo}, 1250.0},
      {"cpuinfo without a clock", CpuFreqTexts{{}, std::string("processor\t: 0\n")}, std::nullopt},
      {"neither", CpuFreqTexts{}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cpu_freq_mhz_of(c.report), c.expected) << c.what;
  }
  // One unreadable file fails the whole report; it is neither left out of the mean nor replaced by
  // cpuinfo.
  EXPECT_THROW(cpu_freq_mhz_of(CpuFreqTexts{{"3600000\n", "<unknown>\n"}, cpuinfo}), std::runtime_error);
}

}  // namespace
}  // namespace zs
