/*
 * Reads the user's locale name from Windows, and LANG from the environment.
 */
#include "platform/locale.hpp"

#include "platform/windows/utf16.hpp"

#include <windows.h>

#include <cstdlib>

namespace zs::platform {

std::string process_locale_name() {
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
  const int n = GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH);
  // The count includes the terminator: `en-US` gives 6, while 1 is an empty name and 0 a failure.
  if (n <= 1) return {};
  return win::narrow(std::wstring_view(name, static_cast<std::size_t>(n - 1)));
}

std::optional<std::string> env_lang() {
  const wchar_t* value = _wgetenv(L"LANG");
  if (value == nullptr) return std::nullopt;
  return win::narrow(value);
}

}  // namespace zs::platform
