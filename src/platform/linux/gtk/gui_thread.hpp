// Carrying calls over to the GTK main thread (GTK is single threaded).
#pragma once

#include <chrono>
#include <functional>

namespace zs::platform::gtk {

// Runs `call` on the thread that runs the default main context and waits until it has run
// (at once when the caller is that thread; otherwise when that thread next iterates it). An exception thrown by `call` reaches the caller.
// Throws std::runtime_error when the call was not taken within `limit`.
void invoke_and_wait(std::function<void()> call,
                     std::chrono::milliseconds limit = std::chrono::seconds(10));

// Runs `call` on that thread later, without waiting.
void invoke_later(std::function<void()> call);

}  // namespace zs::platform::gtk
