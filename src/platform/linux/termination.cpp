#include "platform/termination.hpp"

#include <csignal>

#include <unistd.h>

#include <pthread.h>

namespace zs::platform {

namespace {

sigset_t termination_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

extern "C" void exit_at_once(int) { _exit(0); }

}  // namespace

void exit_on_termination_signal() {
  struct sigaction action {};
  action.sa_handler = exit_at_once;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  const sigset_t set = termination_set();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void block_termination_signals() {
  const sigset_t set = termination_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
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
