/*
 * Shows a message box without an owner window and returns once it is closed, dropping the user's
 * choice.
 */
#include "platform/message_box.hpp"

#include "platform/windows/utf16.hpp"

#include <windows.h>

namespace zs::platform {

void show_message_box(std::string_view text, std::string_view title, unsigned style) {
  MessageBoxW(nullptr, win::widen(text).c_str(), win::widen(title).c_str(), style);
}

}  // namespace zs::platform
