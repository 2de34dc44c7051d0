// UTF-8 <-> UTF-16 for the wide Win32 calls of this folder.
#pragma once

#include <string>
#include <string_view>

namespace zs::platform::win {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

}  // namespace zs::platform::win
