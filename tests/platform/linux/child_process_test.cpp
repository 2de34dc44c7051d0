/*
 * Runs small shell scripts and programs through the child process interface and checks what comes
 * back: output until its end, exit status, arguments, inherited handles, start errors and
 * termination. Most tests drain the output with read_all and then wait for the status. The last
 * one forks a helper to show that a child does not outlive the process that started it.
 */
#include "platform/child_process.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zs::platform {
namespace {

using namespace std::chrono_literals;

// Everything the child writes, until it closes its output (bounded by the test's own children).
std::string read_all(ChildProcess& child) {
  std::string out;
  char buffer[256];
  // A read of 0 bytes marks the end of the output; the cap of 10000 reads keeps a child that never
  // stops writing from hanging the test.
  for (int i = 0; i < 10000; ++i) {
    const std::size_t n = child.read(buffer);
    if (n == 0) break;
    out.append(buffer, n);
  }
  return out;
}

std::unique_ptr<ChildProcess> start_shell(const std::string& script) {
  return start_child_process("/bin/sh", {"-c", script});
}

TEST(child_process, output_then_end_and_exit_status) {
  auto child = start_shell("printf 'one\\ntwo'; echo lost >&2; exit 3");
  EXPECT_EQ(read_all(*child), "one\ntwo");  // standard error went to the null device
  EXPECT_EQ(child->read(std::span<char>()), 0u);
  EXPECT_EQ(child->wait_for(5s), 3);
}

TEST(child_process, error_stream_with_the_output_when_asked) {
  auto child = start_child_process("/bin/sh", {"-c", "printf 'one\\n'; echo kept >&2; printf two; exit 4"},
                                   ChildErrors::with_output);
  // The exact text also checks the order: the error line must arrive between the two pieces of
  // normal output.
  EXPECT_EQ(read_all(*child), "one\nkept\ntwo");
  EXPECT_EQ(child->wait_for(5s), 4);
}

TEST(child_process, arguments_reach_the_child_unchanged) {
  // With sh -c, the first argument after the script becomes $0 and the rest $@, so both are
  // printed. The empty argument shows up as nothing between two bars.
  auto child = start_child_process("/bin/sh", {"-c", "printf '%s|' \"$0\" \"$@\"", "a b", "", "\"q\""});
  EXPECT_EQ(read_all(*child), "a b||\"q\"|");
  EXPECT_EQ(child->wait_for(5s), 0);
}

TEST(child_process, input_is_the_null_device_and_no_other_handle_is_inherited) {
  // A descriptor the test opens without close-on-exec must not reach the child.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  const std::string fd = std::to_string(leaked);
  // cat ends at once only if its input is empty, and $$ is the shell's own pid, so the links read
  // are those of the child.
  auto child = start_shell("cat; readlink /proc/$$/fd/0 /proc/$$/fd/2; [ -e /proc/$$/fd/" + fd +
                           " ] && echo inherited || echo closed");
  EXPECT_EQ(read_all(*child), "/dev/null\n/dev/null\nclosed\n");
  EXPECT_EQ(child->wait_for(5s), 0);
  ::close(leaked);
}

TEST(child_process, missing_program_names_the_call) {
  try {
    // The failed exec has to surface here as an exception, not as a child that exits with an error
    // status.
    start_child_process("/nonexistent/PresentMon.exe", {});
    FAIL() << "no error";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), ENOENT);
    EXPECT_NE(std::string(e.what()).find("execv(/nonexistent/PresentMon.exe)"), std::string::npos)
        << e.what();
  }
}

TEST(child_process, terminate_ends_the_child) {
  auto child = start_child_process("/bin/sleep", {"30"});
  // A zero timeout only polls; nullopt means the child is still running.
  EXPECT_EQ(child->wait_for(0ms), std::nullopt);
  child->terminate();
  // Death by a signal is reported as the negated signal number, which keeps it apart from exit
  // codes.
  EXPECT_EQ(child->wait_for(10s), -SIGTERM);
  EXPECT_EQ(read_all(*child), "");
  child->terminate();  // no effect once it has ended
  EXPECT_EQ(child->wait_for(0ms), -SIGTERM);
}

bool process_gone(pid_t pid) {
  // Signal 0 delivers nothing and only tests whether the pid exists.
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  // Killed but not yet collected by its new parent.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The state letter follows the name in parentheses, and the name may itself contain a
  // parenthesis, so the last one counts. In "123 (sleep) Z 1" it is at index 10 and the state at
  // 12.
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

TEST(child_process, child_dies_with_its_parent) {
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t helper = ::fork();
  ASSERT_GE(helper, 0);
  if (helper == 0) {
    // The helper starts a long child, hands its pid over and ends without dropping the handle.
    ::close(report[0]);
    pid_t sleeper = 0;
    try {
      // exec keeps the pid, so the number the shell prints is that of the sleep.
      auto child = start_shell("echo $$; exec sleep 30");
      std::string line;
      char c = 0;
      while (child->read(std::span<char>(&c, 1)) == 1 && c != '\n') line += c;
      sleeper = static_cast<pid_t>(std::stol(line));
      (void)!::write(report[1], &sleeper, sizeof sleeper);
      // Without the release, the handle's destructor would run here, and the sleeper's end would
      // no longer show what the helper's death does.
      child.release();
    } catch (...) {
    }
    ::_exit(0);
  }
  ::close(report[1]);
  pid_t sleeper = 0;
  const auto n = ::read(report[0], &sleeper, sizeof sleeper);
  ::close(report[0]);
  int status = 0;
  ::waitpid(helper, &status, 0);
  ASSERT_EQ(n, static_cast<ssize_t>(sizeof sleeper));
  ASSERT_GT(sleeper, 0);

  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    gone = process_gone(sleeper);
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone);
  if (!gone) ::kill(sleeper, SIGKILL);
}

}  // namespace
}  // namespace zs::platform
