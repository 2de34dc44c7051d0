// The program's own names and version. The lowest layer: every other folder may include it,
// and it includes nothing of the program.
#pragma once

#include <string_view>

namespace zs {

inline constexpr std::string_view APP_NAME = "Zelvaro Server";
inline constexpr std::string_view APP_VERSION = "2.1.2";
inline constexpr std::string_view MUTEX_NAME = "ZelvaroServerMutex_v1";
inline constexpr std::string_view STORAGE_FOLDER_NAME = "ZelvaroServer";

}  // namespace zs
