#include "platform/termination.hpp"

#include <csignal>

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

}  // namespace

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
