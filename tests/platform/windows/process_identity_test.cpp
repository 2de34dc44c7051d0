// The standard streams of a windowed program (tests/support/windows/std_streams_probe.cpp, a
// GUI-subsystem program like ZelvaroServer.exe, calling ensure_standard_streams as start-up
// does).
#include "platform/child_process.hpp"
#include "platform/process_identity.hpp"
#include "support/files.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <string>

namespace zs::platform {
namespace {

using namespace std::chrono_literals;

const std::filesystem::path kProbe = std::filesystem::path(ZS_TEST_PROGRAMS_DIR) / "std_streams_probe.exe";

struct ProbeRun {
  std::optional<int> status;
  std::string output;  // what the probe wrote to the pipe it was given as stdout
  std::string report;
};

ProbeRun run_probe(const std::string& mode) {
  const test::TempDir dir("zs-std-streams-");
  const auto report = dir.path() / "report.txt";
  auto child = start_child_process(kProbe, {mode, report.string()});
  ProbeRun run;
  std::array<char, 1024> buf{};
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto n = child->read_for(buf, 1s);
    if (!n) continue;
    if (*n == 0) break;
    run.output.append(buf.data(), *n);
  }
  run.status = child->wait_for(10s);
  run.report = test::read_file(report);
  return run;
}

// Started from the desktop, a windowed program has no standard handles: the null device
// becomes its stdin, stdout and stderr, and console writes succeed (into nothing).
TEST(process_identity, windowed_start_without_streams_gets_the_null_device) {
  const ProbeRun run = run_probe("detached");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.report,
            "stdin before=none after=char\n"
            "stdout before=none after=char\n"
            "stderr before=none after=char\n"
            "stdout write=ok\n"
            "stderr write=ok\n"
            "cout=good\n");
  EXPECT_EQ(run.output, "");
}

// Streams the starter gave (a pipe for stdout, the null device for stdin and stderr, as the
// server gives its children and a test harness gives the server) are kept.
TEST(process_identity, streams_given_by_the_starter_are_kept) {
  const ProbeRun run = run_probe("child");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.report,
            "stdin before=char after=char\n"
            "stdout before=pipe after=pipe\n"
            "stderr before=char after=char\n"
            "stdout write=ok\n"
            "stderr write=ok\n"
            "cout=good\n");
  // Text mode: the runtime writes CRLF line ends.
  EXPECT_EQ(run.output, "probe says hello\r\nprobe says hello again\r\n");
}

}  // namespace
}  // namespace zs::platform
