// Child programs whose standard output the server reads (PresentMon). The child gets the null
// device as standard input and standard error (or, when asked, standard error into the same
// pipe as standard output), a pipe as standard output, no console window, and none of the
// server's other handles; it dies with the server.
// Linux: fork + execv; PR_SET_PDEATHSIG(SIGKILL) kills the child when the thread that started
// it ends (the kernel ties the signal to the forking thread, not to the whole process), so start
// children from a thread that lives as long as the server, such as the event-loop thread.
// Windows: CreateProcessW with CREATE_NO_WINDOW, in a job object that kills it when its last
// handle closes (the server exiting closes it).
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zs::platform {

// Dropping the handle closes the read end of the pipe and, if the child still runs, kills it
// and collects it, so no child outlives the handle that started it.
class ChildProcess {
 public:
  virtual ~ChildProcess() = default;

  // Blocks until output is available; returns the number of bytes placed in `buffer`, 0 once
  // the child has closed its output (normally: it has exited). Throws std::system_error naming
  // the failed call.
  virtual std::size_t read(std::span<char> buffer) = 0;

  // As read, but waits at most `timeout` for output: none when nothing came in time (the child
  // runs on untouched). Throws std::system_error naming the failed call.
  virtual std::optional<std::size_t> read_for(std::span<char> buffer,
                                              std::chrono::milliseconds timeout) = 0;

  // Asks the child to end (Linux: SIGTERM; Windows: TerminateProcess). No effect once it ended.
  virtual void terminate() noexcept = 0;

  // Waits at most `timeout` for the child to end. Its exit status when it has ended (a signal
  // that ended it on Linux comes back negated, -15 for SIGTERM); none while it still runs.
  virtual std::optional<int> wait_for(std::chrono::milliseconds timeout) noexcept = 0;
};

enum class ChildErrors { discarded, with_output };

// Starts `program` (a full path) with `args` after the program name; text arguments are UTF-8.
// `errors`: where the child's standard error goes (the null device, or the output pipe).
// Throws std::system_error carrying the failed call and the program, e.g.
// "fork(PresentMon.exe)" or "execv(/path/PresentMon.exe)".
std::unique_ptr<ChildProcess> start_child_process(const std::filesystem::path& program,
                                                  const std::vector<std::string>& args,
                                                  ChildErrors errors = ChildErrors::discarded);

}  // namespace zs::platform
