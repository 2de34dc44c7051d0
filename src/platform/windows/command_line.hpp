// Building a Windows command line from separate arguments.
#pragma once

#include <string>

namespace zs::platform::win {

// Appends one argument (after a space when `line` is not empty), quoted the way
// CommandLineToArgvW and the C runtime split it back.
void append_quoted(std::wstring& line, const std::wstring& arg);

}  // namespace zs::platform::win
