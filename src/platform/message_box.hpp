// A modal message box without owner window. Windows: MessageBoxW with the style bits as
// given (16 error icon, 64 information icon; OK button). Linux: a GTK message dialog with the
// same icon and an OK button when a display exists; otherwise (or built without GTK) one line
// "title: text" on standard error. Returns when the box is dismissed; failures are ignored.
#pragma once

#include <string_view>

namespace zs::platform {

void show_message_box(std::string_view text, std::string_view title, unsigned style);

}  // namespace zs::platform
