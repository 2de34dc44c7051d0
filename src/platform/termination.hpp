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
// From now on SIGINT or SIGTERM ends the process at once with status 0, whichever thread takes
// it (for the desktop program, whose GUI libraries start threads of their own with their own
// signal masks, so a sigwait in one thread cannot be relied on). Windows: the console events.
void exit_on_termination_signal();
// Ends the process at once with `status`, after flushing the C streams: no exit handlers, no
// library clean-up, nothing else runs. Linux: _exit. Windows: TerminateProcess on the process
// itself (ExitProcess would first stop the other threads wherever they are and then run the
// libraries' detach code, which can wait for ever on a lock one of those threads held).
[[noreturn]] void end_process_now(int status);

}  // namespace zs::platform
