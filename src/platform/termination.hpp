// Waiting for the request to end a headless server. Linux: SIGINT / SIGTERM, blocked in every
// thread and taken with sigwait. Windows: the console control events (Ctrl+C gives SIGINT,
// Ctrl+Break, close, logoff and shutdown give SIGTERM).
#pragma once

namespace zs::platform {

// Call on the main thread before any other thread starts, so that all threads inherit the
// blocked mask and the signals reach only wait_for_termination_signal.
void block_termination_signals();
// Blocks the calling thread until SIGINT or SIGTERM arrives; returns that signal's number.
int wait_for_termination_signal();

}  // namespace zs::platform
