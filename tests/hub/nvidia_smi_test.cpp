#include "hub/nvidia_smi.hpp"

#include "json/json.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

namespace zs {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string wire(const std::vector<Json>& gpus) {
  std::string out;
  for (const auto& g : gpus) out += json::to_wire(g) + "\n";
  return out;
}

TEST(nvidia_smi, output_lines_to_records) {
  const std::string a =
      R"({"id":"0","name":"NVIDIA A","load":35.0,"memory_used":512.0,"memory_total":768.0,)"
      R"("temperature":55.0,"clock":915.0,"power":120.52,"fan_speed":40.0})";
  struct Case {
    const char* what;
    std::string text;
    std::string expected;  // wire JSON, one record a line
  };
  const Case cases[] = {
      {"nine values", "0, NVIDIA A, 35, 512, 768, 55, 915, 120.52, 40\n", a + "\n"},
      {"CR LF and surrounding blank lines", "\r\n\r\n0, NVIDIA A, 35, 512, 768, 55, 915, 120.52, 40\r\n\r\n",
       a + "\n"},
      {"parts past the ninth ignored", "0, NVIDIA A, 35, 512, 768, 55, 915, 120.52, 40, extra, more", a + "\n"},
      {"not-a-number column gives 0.0, record kept",
       "1, NVIDIA B, 7, 100, 200, 50, 300, [N/A], [N/A]",
       R"({"id":"1","name":"NVIDIA B","load":7.0,"memory_used":100.0,"memory_total":200.0,)"
       R"("temperature":50.0,"clock":300.0,"power":0.0,"fan_speed":0.0})"
       "\n"},
      {"8-column line skipped, the others count",
       "0, NVIDIA A, 35, 512, 768, 55, 915, 120.52, 40\n1, NVIDIA B, 1, 2, 3, 4, 5, 6\n"
       "2, NVIDIA C, 1, 2, 3, 4, 5, 6, 7",
       a + "\n" +
           R"({"id":"2","name":"NVIDIA C","load":1.0,"memory_used":2.0,"memory_total":3.0,)"
           R"("temperature":4.0,"clock":5.0,"power":6.0,"fan_speed":7.0})"
           "\n"},
      {"a comma in the name shifts the columns", "0, NVIDIA A, Rev 2, 35, 512, 768, 55, 915, 120.52, 40",
       R"({"id":"0","name":"NVIDIA A","load":0.0,"memory_used":35.0,"memory_total":512.0,)"
       R"("temperature":768.0,"clock":55.0,"power":915.0,"fan_speed":120.52})"
       "\n"},
      {"blank output", " \n\r\n\t\n", ""},
      {"empty output", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wire(parse_nvidia_smi_output(c.text)), c.expected) << c.what;
  }
}

// A temporary directory holding a fake nvidia-smi first on PATH; PATH is put back afterwards.
class FakeNvidiaSmi {
 public:
  explicit FakeNvidiaSmi(const std::string& body) {
    std::string pattern = (fs::temp_directory_path() / "zs-nvidia-smi-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    dir_ = pattern;
    const fs::path script = dir_ / "nvidia-smi";
    std::ofstream(script) << "#!/bin/sh\n"
                          << "echo run >> '" << runs_file().string() << "'\n"
                          << "echo $$ > '" << (dir_ / "pid").string() << "'\n"
                          << body;
    fs::permissions(script, fs::perms::owner_all);
    const char* old = std::getenv("PATH");
    if (old != nullptr) old_path_ = old;
    ::setenv("PATH", (dir_.string() + ":" + old_path_.value_or("/bin:/usr/bin")).c_str(), 1);
  }
  ~FakeNvidiaSmi() {
    if (old_path_) {
      ::setenv("PATH", old_path_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  fs::path runs_file() const { return dir_ / "runs"; }
  int runs() const {
    std::ifstream in(runs_file());
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }
  pid_t last_pid() const {
    std::ifstream in(dir_ / "pid");
    pid_t pid = 0;
    in >> pid;
    return pid;
  }

 private:
  fs::path dir_;
  std::optional<std::string> old_path_;
};

// Prints one GPU only when called with exactly the probe's two arguments.
const char* const kAnswering =
    "[ $# -eq 2 ] || exit 2\n"
    "[ \"$1\" = '--query-gpu=index,name,utilization.gpu,memory.used,memory.total,temperature.gpu,"
    "clocks.gr,power.draw,fan.speed' ] || exit 3\n"
    "[ \"$2\" = '--format=csv,noheader,nounits' ] || exit 4\n"
    "printf '0, NVIDIA A, 35, 512, 768, 55, 915, 120.52, 40\\r\\n'\n";

TEST(nvidia_smi, runs_with_its_two_arguments_and_caches_for_two_seconds) {
  FakeNvidiaSmi fake(kAnswering);
  double now = 1000.0;
  NvidiaSmiProbe probe([&now] { return now; });

  const auto first = probe.get_gpu_stats();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].at("name"), "NVIDIA A");
  EXPECT_EQ(fake.runs(), 1);

  now = 1001.99;  // within 2.0 s of the end of the run: served from the cache
  EXPECT_EQ(probe.get_gpu_stats(), first);
  EXPECT_EQ(fake.runs(), 1);

  now = 1002.0;  // 2.0 s old: runs again
  EXPECT_EQ(probe.get_gpu_stats(), first);
  EXPECT_EQ(fake.runs(), 2);

  now = 500.0;  // the wall clock set back: no longer fresh
  EXPECT_EQ(probe.get_gpu_stats(), first);
  EXPECT_EQ(fake.runs(), 3);
}

TEST(nvidia_smi, failed_runs_leave_an_empty_list_for_two_seconds) {
  struct Case {
    const char* what;
    const char* body;
  };
  const Case cases[] = {
      {"non-zero exit with output", "echo '0, NVIDIA A, 35, 512, 768, 55, 915, 120.52, 40'\nexit 1\n"},
      {"blank output", "printf '\\n  \\n'\n"},
      {"killed by a signal", "kill -9 $$\n"},
  };
  for (const auto& c : cases) {
    FakeNvidiaSmi fake(c.body);
    double now = 50.0;
    NvidiaSmiProbe probe([&now] { return now; });
    EXPECT_TRUE(probe.get_gpu_stats().empty()) << c.what;
    now = 51.5;
    EXPECT_TRUE(probe.get_gpu_stats().empty()) << c.what;
    EXPECT_EQ(fake.runs(), 1) << c.what;
    now = 52.0;
    EXPECT_TRUE(probe.get_gpu_stats().empty()) << c.what;
    EXPECT_EQ(fake.runs(), 2) << c.what;
  }
}

TEST(nvidia_smi, absent_program_is_an_empty_list_cached) {
  const char* old = std::getenv("PATH");
  const std::optional<std::string> old_path = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("PATH", "/nonexistent", 1);
  double now = 10.0;
  int clock_reads = 0;
  NvidiaSmiProbe probe([&] {
    ++clock_reads;
    return now;
  });
  EXPECT_TRUE(probe.get_gpu_stats().empty());
  now = 11.0;
  EXPECT_TRUE(probe.get_gpu_stats().empty());
  now = 12.5;
  EXPECT_TRUE(probe.get_gpu_stats().empty());
  // Each attempt stores its time afterwards; a cached answer only reads the clock once.
  EXPECT_EQ(clock_reads, 1 + 1 + 2);
  if (old_path) {
    ::setenv("PATH", old_path->c_str(), 1);
  } else {
    ::unsetenv("PATH");
  }
}

TEST(nvidia_smi, hung_program_is_killed_at_the_run_limit) {
  FakeNvidiaSmi fake("exec sleep 30\n");
  double now = 0.0;
  NvidiaSmiProbe probe([&now] { return now; }, 500ms);
  EXPECT_TRUE(probe.get_gpu_stats().empty());
  EXPECT_EQ(fake.runs(), 1);
  // Killed and collected before the probe returned.
  const pid_t pid = fake.last_pid();
  ASSERT_GT(pid, 0);
  EXPECT_NE(::kill(pid, 0), 0);
  EXPECT_EQ(errno, ESRCH);
  // The failure is cached like any other.
  now = 1.0;
  EXPECT_TRUE(probe.get_gpu_stats().empty());
  EXPECT_EQ(fake.runs(), 1);
}

TEST(nvidia_smi, endless_output_is_cut_off) {
  FakeNvidiaSmi fake("exec yes '0, NVIDIA A, 35, 512, 768, 55, 915, 120.52, 40'\n");
  NvidiaSmiProbe probe([] { return 0.0; }, 5s);
  EXPECT_TRUE(probe.get_gpu_stats().empty());
}

}  // namespace
}  // namespace zs
