// The process's standing with the desktop shell. Every call ignores failures.
#pragma once

#include <string>

namespace zs::platform {

// Windows: the taskbar identity (explicit application user model id). Linux: nothing.
void set_app_user_model_id(const std::string& id);
// Windows: hides the console window when the process has one. Linux: nothing.
void hide_console_window();
// Points standard input, output and error at the null device wherever the process has none
// (a windowed or detached start), so console writes never fail on a missing stream.
void ensure_standard_streams();

}  // namespace zs::platform
