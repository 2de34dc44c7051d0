#include "platform/termination.hpp"

#include <cstdio>

#include <atomic>
#include <cerrno>
#include <csignal>

#include <pthread.h>
#include <sys/syscall.h>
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
// it is loaded) do not block the signals, so the kernel may hand one to such a thread. Its
// handler passes the signal on to the thread that blocked them first, where sigwait takes it.
std::atomic<pid_t> g_waiting_thread{0};

extern "C" void pass_on(int sig) {
  const int saved = errno;
  if (const pid_t tid = g_waiting_thread.load(); tid != 0) syscall(SYS_tgkill, getpid(), tid, sig);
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

void end_process_now(int status) {
  std::fflush(nullptr);
  _exit(status);
}

void exit_on_termination_signal() {
  install(exit_at_once);
  const sigset_t set = termination_set();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void block_termination_signals() {
  const sigset_t set = termination_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  pid_t none = 0;
  g_waiting_thread.compare_exchange_strong(none, static_cast<pid_t>(syscall(SYS_gettid)));
  install(pass_on);
}

int wait_for_termination_signal() {
  const sigset_t set = termination_set();
  // Blocking here as well keeps a caller that skipped block_termination_signals from being
  // killed by the default action instead of woken.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  int sig = 0;
  // sigwait fails only for an invalid set; treat that as a request to end.
  if (sigwait(&set, &sig) != 0) return SIGTERM;
  return sig;
}

}  // namespace zs::platform
