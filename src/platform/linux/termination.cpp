#include "platform/termination.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace zs::platform {

namespace {

sigset_t termination_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// Threads that libraries start before main (the web view's JavaScript engine starts one when
// it is loaded) do not block the signals, so a signal may land in any of them: a handler, not
// a sigwait, catches it wherever it lands and hands it to the waiting thread through a pipe.
int g_pipe[2] = {-1, -1};
std::atomic<int> g_signal{0};

extern "C" void note_signal(int sig) {
  const int saved = errno;
  int none = 0;
  g_signal.compare_exchange_strong(none, sig);
  if (g_pipe[1] >= 0) {
    const char byte = 1;
    (void)!write(g_pipe[1], &byte, 1);
  }
  errno = saved;
}

extern "C" void exit_at_once(int) { _exit(0); }

void install(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

void exit_on_termination_signal() {
  install(exit_at_once);
  const sigset_t set = termination_set();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void block_termination_signals() {
  if (g_pipe[0] < 0 && pipe2(g_pipe, O_CLOEXEC) != 0) g_pipe[0] = g_pipe[1] = -1;
  install(note_signal);
  // The program's own threads inherit the mask and are never interrupted by them.
  const sigset_t set = termination_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int wait_for_termination_signal() {
  if (g_pipe[0] < 0) block_termination_signals();
  const sigset_t set = termination_set();
  if (g_pipe[0] < 0) {
    // No pipe: the signal stays pending for sigwait (the threads of the program block it).
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    int sig = 0;
    if (sigwait(&set, &sig) != 0) return SIGTERM;
    return sig;
  }
  // This thread takes the signals itself from now on, so one that was pending arrives here.
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  char byte = 0;
  while (g_signal.load() == 0) {
    const auto n = read(g_pipe[0], &byte, 1);
    if (n < 0 && errno != EINTR) break;
  }
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // Taken: the next wait waits for the next signal (a stale pipe byte only costs a loop turn).
  const int sig = g_signal.exchange(0);
  return sig != 0 ? sig : SIGTERM;
}

}  // namespace zs::platform
