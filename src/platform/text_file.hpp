// How files opened in text mode end their lines on this system: the C++ library writes "\n"
// as "\r\n" on Windows and as is elsewhere (log files, for one, are written that way).
#pragma once

#include <string_view>

namespace zs::platform {

#ifdef _WIN32
inline constexpr std::string_view TEXT_LINE_END = "\r\n";
#else
inline constexpr std::string_view TEXT_LINE_END = "\n";
#endif

}  // namespace zs::platform
