/*
 * Converts text from the system's ANSI code page to UTF-8 by way of UTF-16; a failed conversion
 * gives an empty string.
 */
#include "platform/console_text.hpp"

#include "platform/windows/utf16.hpp"

#include <windows.h>

namespace zs::platform {

std::string console_text_to_utf8(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  // With no output buffer the call only returns the length needed, without a terminator because
  // the input size is explicit.
  const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
  if (n <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), n);
  return win::narrow(wide);
}

}  // namespace zs::platform
