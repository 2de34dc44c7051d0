// The message a second instance shows before it exits: always in Portuguese, whatever the
// catalogue language.
#pragma once

#include "common/app_constants.hpp"

#include <string_view>

namespace zs {

inline constexpr std::string_view ALREADY_RUNNING_TEXT =
    "O Zelvaro Server já está em execução!\n\n"
    "Verifique o ícone na bandeja do sistema (área de notificação).";
inline constexpr std::string_view ALREADY_RUNNING_TITLE = APP_NAME;
inline constexpr unsigned ALREADY_RUNNING_STYLE = 64;  // information icon, OK button

// Shows the box without owner window and returns when it is dismissed.
void show_already_running_message();

}  // namespace zs
