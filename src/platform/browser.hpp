// The user's default web browser. Linux: xdg-open, started detached without a shell (its exit
// is collected in the background). Windows: ShellExecuteW "open". Callers pass only http and
// https addresses; failures are ignored.
#pragma once

#include <string>

namespace zs::platform {

void open_in_browser(const std::string& url);

}  // namespace zs::platform
