#include "platform/child_process.hpp"

#include <cerrno>
#include <csignal>
#include <string>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#if __has_include(<linux/close_range.h>)
#include <linux/close_range.h>
#endif

namespace zs::platform {

namespace {

[[noreturn]] void throw_errno(int err, const std::string& call) {
  throw std::system_error(err, std::system_category(), call);
}

class PosixChild final : public ChildProcess {
 public:
  PosixChild(pid_t pid, int out_fd) : pid_(pid), out_fd_(out_fd) {}

  ~PosixChild() override {
    if (out_fd_ >= 0) ::close(out_fd_);
    if (!status_) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }

  std::size_t read(std::span<char> buffer) override {
    for (;;) {
      const ssize_t n = ::read(out_fd_, buffer.data(), buffer.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) throw_errno(errno, "read(child stdout)");
    }
  }

  std::optional<std::size_t> read_for(std::span<char> buffer,
                                      std::chrono::milliseconds timeout) override {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd pfd{out_fd_, POLLIN, 0};
      const int ms = left.count() <= 0 ? 0
                     : left.count() > 0x7FFFFFFF ? 0x7FFFFFFF
                                                 : static_cast<int>(left.count());
      const int r = ::poll(&pfd, 1, ms);
      if (r < 0) {
        if (errno == EINTR) continue;
        throw_errno(errno, "poll(child stdout)");
      }
      // Readable, closed (POLLHUP) or in error: read tells which without blocking.
      if (r > 0) return read(buffer);
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    }
  }

  void terminate() noexcept override {
    if (!status_ && !reap(WNOHANG)) ::kill(pid_, SIGTERM);
  }

  std::optional<int> wait_for(std::chrono::milliseconds timeout) noexcept override {
    // Polled: a child that ends wakes no one, and the wait is short and rare (stop, tests).
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!status_ && !reap(WNOHANG)) {
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
  }

 private:
  // True once the child has ended and its status is kept.
  bool reap(int flags) noexcept {
    int status = 0;
    pid_t r = 0;
    do {
      r = ::waitpid(pid_, &status, flags);
    } while (r < 0 && errno == EINTR);
    if (r == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status)
                                  : (WIFSIGNALED(status) ? -WTERMSIG(status) : -1);
    } else if (r < 0) {
      // Collected elsewhere (ECHILD): nothing is left to wait for.
      status_ = -1;
    }
    return status_.has_value();
  }

  pid_t pid_;
  int out_fd_;
  std::optional<int> status_;
};

// Only async-signal-safe calls from here to execv: the server has other threads.
[[noreturn]] void exec_child(const char* program, char* const* argv, int out_write, int err_write,
                             pid_t parent, bool errors_with_output) {
  // The child dies with the server; if the server already ended before the signal was set,
  // nobody would deliver it, hence the parent check.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
  const int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int null_out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_in < 0 || null_out < 0 || ::dup2(null_in, STDIN_FILENO) < 0 ||
      ::dup2(out_write, STDOUT_FILENO) < 0 ||
      ::dup2(errors_with_output ? out_write : null_out, STDERR_FILENO) < 0) {
    const int err = errno;
    (void)!::write(err_write, &err, sizeof err);
    ::_exit(127);
  }
#ifdef CLOSE_RANGE_CLOEXEC
  // Handles other threads opened without O_CLOEXEC must not reach the child either.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
#endif
  ::execv(program, argv);
  const int err = errno;
  (void)!::write(err_write, &err, sizeof err);
  ::_exit(127);
}

}  // namespace

std::unique_ptr<ChildProcess> start_child_process(const std::filesystem::path& program,
                                                  const std::vector<std::string>& args,
                                                  ChildErrors errors) {
  const std::string path = program.string();
  const std::string name = program.filename().string();
  std::vector<std::string> storage;
  storage.reserve(args.size() + 1);
  storage.push_back(path);
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : storage) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw_errno(errno, "pipe2(" + name + ")");
  // Carries errno from the child when execv fails; closes unread when execv succeeds.
  int err_pipe[2];
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    const int err = errno;
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    throw_errno(err, "pipe2(" + name + ")");
  }

  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) exec_child(path.c_str(), argv.data(), out_pipe[1], err_pipe[1], parent,
                             errors == ChildErrors::with_output);
  const int fork_errno = errno;
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (pid < 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    throw_errno(fork_errno, "fork(" + name + ")");
  }

  int child_errno = 0;
  ssize_t n = 0;
  do {
    n = ::read(err_pipe[0], &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  ::close(err_pipe[0]);
  auto child = std::make_unique<PosixChild>(pid, out_pipe[0]);
  if (n == static_cast<ssize_t>(sizeof child_errno)) {
    child.reset();  // collects the failed child
    throw_errno(child_errno, "execv(" + path + ")");
  }
  return child;
}

}  // namespace zs::platform
