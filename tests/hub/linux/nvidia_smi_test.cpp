#include "hub/nvidia_smi.hpp"

#include "common/source_status.hpp"
#include "json/json.hpp"
#include "platform/program_search.hpp"

#include "support/fake_nvidia_smi.hpp"

#include <boost/asio/thread_pool.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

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

using test::FakeNvidiaSmi;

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

// The probe on a worker pool, as the server runs it.
TEST(nvidia_smi, pooled_run_never_holds_the_caller_and_its_records_arrive_afterwards) {
  FakeNvidiaSmi fake(test::kAnswersWhenReleased);
  std::atomic<double> now{100.0};
  boost::asio::thread_pool pool(2);
  NvidiaSmiProbe probe(pool.get_executor(), [&now] { return now.load(); });

  // The program waits for the test, yet the call has answered: empty, as no run has ended.
  EXPECT_TRUE(probe.get_gpu_stats().empty());
  ASSERT_TRUE(FakeNvidiaSmi::wait_until([&] { return fake.runs() == 1; }));
  EXPECT_TRUE(probe.running());
  EXPECT_FALSE(fake.exists("ended"));
  // Callers meanwhile get the same answer and start nothing: one run at a time.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(probe.get_gpu_stats().empty());
  EXPECT_EQ(fake.runs(), 1);

  now = 101.0;  // the run's end
  fake.release();
  ASSERT_TRUE(FakeNvidiaSmi::wait_until([&] { return !probe.running(); }));
  EXPECT_TRUE(fake.exists("ended"));
  const auto gpus = probe.get_gpu_stats();
  ASSERT_EQ(gpus.size(), 1u);
  EXPECT_EQ(gpus[0].at("name"), "NVIDIA A");
  EXPECT_EQ(gpus[0].at("power"), 120.52);

  // Fresh for 2.0 s from the run's end: served without a run.
  now = 102.99;
  EXPECT_EQ(probe.get_gpu_stats(), gpus);
  EXPECT_FALSE(probe.running());
  EXPECT_EQ(fake.runs(), 1);

  // Then a new run goes out, and the previous records stand in until it ends.
  now = 103.0;
  EXPECT_EQ(probe.get_gpu_stats(), gpus);
  ASSERT_TRUE(FakeNvidiaSmi::wait_until([&] { return !probe.running(); }));
  EXPECT_EQ(fake.runs(), 2);
  EXPECT_EQ(probe.get_gpu_stats(), gpus);
  EXPECT_EQ(fake.runs(), 2);
}

TEST(nvidia_smi, pooled_stand_in_lasts_the_result_life_plus_the_run_limit) {
  // Answers until the test creates "$d/hang"; from then on it never ends by itself.
  FakeNvidiaSmi fake(
      "[ -e \"$d/hang\" ] && exec sleep 30\n"
      "printf '0, NVIDIA A, 35, 512, 768, 55, 915, 120.52, 40\\n'\n");
  std::atomic<double> now{10.0};
  boost::asio::thread_pool pool(2);
  NvidiaSmiProbe probe(pool.get_executor(), [&now] { return now.load(); }, 1000ms);
  EXPECT_TRUE(probe.get_gpu_stats().empty());
  ASSERT_TRUE(FakeNvidiaSmi::wait_until([&] { return !probe.running(); }));
  const auto gpus = probe.get_gpu_stats();
  ASSERT_EQ(gpus.size(), 1u);

  std::ofstream(fake.dir() / "hang") << "\n";
  struct Step {
    double now;
    bool records;  // the stand-in, or an empty list
  };
  // Stored at 10.0; the run started at 12.0 hangs; 2.0 s life + 1.0 s run limit = 13.0.
  for (const Step step : {Step{12.0, true}, Step{12.5, true}, Step{12.99, true}, Step{13.0, false},
                          Step{14.5, false}}) {
    now = step.now;
    EXPECT_EQ(probe.get_gpu_stats(), step.records ? gpus : std::vector<Json>{}) << step.now;
  }
  ASSERT_TRUE(FakeNvidiaSmi::wait_until([&] { return fake.runs() == 2; }));
  EXPECT_TRUE(probe.running());
  // Killed at its limit: the failure is an empty list like any other.
  ASSERT_TRUE(FakeNvidiaSmi::wait_until([&] { return !probe.running(); }, 5s));
  EXPECT_TRUE(probe.get_gpu_stats().empty());
  EXPECT_EQ(fake.runs(), 2);
}

TEST(nvidia_smi, pooled_hung_program_is_killed_at_the_limit_and_not_started_again_meanwhile) {
  EXPECT_EQ(NvidiaSmiProbe::RUN_LIMIT, 2000ms);
  FakeNvidiaSmi fake("exec sleep 30\n");
  std::atomic<double> now{0.0};
  boost::asio::thread_pool pool(2);
  NvidiaSmiProbe probe(pool.get_executor(), [&now] { return now.load(); }, 500ms);

  EXPECT_TRUE(probe.get_gpu_stats().empty());
  ASSERT_TRUE(FakeNvidiaSmi::wait_until([&] { return fake.last_pid() > 0; }));
  const pid_t pid = fake.last_pid();
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(probe.get_gpu_stats().empty());
  EXPECT_EQ(fake.runs(), 1);

  ASSERT_TRUE(FakeNvidiaSmi::wait_until([&] { return !probe.running(); }, 5s));
  // Killed and collected before the run counted as ended.
  EXPECT_NE(::kill(pid, 0), 0);
  EXPECT_EQ(errno, ESRCH);
  // The failure is cached for 2.0 s, then the program is tried again.
  now = 1.0;
  EXPECT_TRUE(probe.get_gpu_stats().empty());
  EXPECT_FALSE(probe.running());
  EXPECT_EQ(fake.runs(), 1);
  now = 2.5;
  EXPECT_TRUE(probe.get_gpu_stats().empty());
  ASSERT_TRUE(FakeNvidiaSmi::wait_until([&] { return fake.runs() == 2; }));
}

}  // namespace
}  // namespace zs

namespace zs {
namespace {

TEST(nvidia_smi, each_run_reports_how_it_went) {
  struct Case {
    const char* what;
    const char* body;  // nullptr: no nvidia-smi anywhere on PATH
    SourceState expected;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {"one GPU", kAnswering, SourceState::ok, "1 GPU"},
      {"two GPUs", "printf '0, A, 1, 2, 3, 4, 5, 6, 7\\n1, B, 1, 2, 3, 4, 5, 6, 7\\n'\n", SourceState::ok, "2 GPUs"},
      {"no GPU listed", "exit 0\n", SourceState::absent, "nvidia-smi listed no GPU"},
      {"driver not loaded", "echo 'NVIDIA-SMI has failed' >&2\nexit 9\n", SourceState::failed,
       "nvidia-smi exit status 9"},
      {"hung", "exec sleep 10\n", SourceState::failed, "nvidia-smi gave no answer within 300 ms"},
      {"missing", nullptr, SourceState::absent, "nvidia-smi not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeNvidiaSmi fake(c.body ? c.body : "exit 0\n");
    if (!c.body) {
      fs::remove(fake.dir() / "nvidia-smi");
      if (platform::find_program("nvidia-smi")) GTEST_SKIP() << "a real nvidia-smi is on PATH";
    }
    SourceBoard board([] { return std::int64_t{9}; });
    NvidiaSmiProbe probe([] { return 1000.0; }, 300ms);
    probe.set_reporter(SourceReporter(board, "nvidia_smi"));
    probe.get_gpu_stats();
    const std::vector<SourceStatus> lines = board.list();
    const auto line = std::find_if(lines.begin(), lines.end(), [](const auto& e) { return e.name == "nvidia_smi"; });
    ASSERT_NE(line, lines.end());
    EXPECT_EQ(line->state, c.expected);
    EXPECT_EQ(line->detail, c.detail);
  }
}

}  // namespace
}  // namespace zs
