#include "platform/browser.hpp"

#include "platform/windows/utf16.hpp"

#include <windows.h>
#include <shellapi.h>

namespace zs::platform {

void open_in_browser(const std::string& url) {
  ShellExecuteW(nullptr, L"open", win::widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace zs::platform
