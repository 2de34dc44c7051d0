#include "platform/termination.hpp"

#include <windows.h>

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace zs::platform {

namespace {

std::mutex g_mutex;
std::condition_variable g_signalled;
int g_signal = 0;  // under g_mutex

BOOL WINAPI on_console_event(DWORD event) {
  {
    std::lock_guard lock(g_mutex);
    if (g_signal == 0) g_signal = event == CTRL_C_EVENT ? SIGINT : SIGTERM;
  }
  g_signalled.notify_all();
  return TRUE;
}

BOOL WINAPI exit_on_console_event(DWORD) { end_process_now(0); }

}  // namespace

void end_process_now(int status) {
  std::fflush(nullptr);
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  // TerminateProcess on the own process does not return; should it fail, end the usual way.
  std::_Exit(status);
}

void exit_on_termination_signal() {
  SetConsoleCtrlHandler(on_console_event, FALSE);
  SetConsoleCtrlHandler(exit_on_console_event, TRUE);
}

void block_termination_signals() { SetConsoleCtrlHandler(on_console_event, TRUE); }

int wait_for_termination_signal() {
  SetConsoleCtrlHandler(on_console_event, TRUE);  // also when the caller skipped the step above
  std::unique_lock lock(g_mutex);
  g_signalled.wait(lock, [] { return g_signal != 0; });
  return g_signal;
}

}  // namespace zs::platform
