// Text that console programs write to a pipe. Windows: the ANSI code page (what PresentMon
// writes), converted to UTF-8. Linux: UTF-8 already, handed back unchanged. Neither checks the
// result for valid UTF-8; callers that need that replace bad sequences themselves.
#pragma once

#include <string>
#include <string_view>

namespace zs::platform {

// Whether console_text_to_utf8 hands text back unchanged (Linux) or decodes a code page.
#ifdef _WIN32
inline constexpr bool CONSOLE_TEXT_IS_UTF8 = false;
#else
inline constexpr bool CONSOLE_TEXT_IS_UTF8 = true;
#endif

std::string console_text_to_utf8(std::string_view text);

}  // namespace zs::platform
