// Finding a program by name the way the system's own command start does. Linux: the
// directories of PATH in order (unset: /bin:/usr/bin; an empty entry: the current directory),
// the first executable regular file of that name; a name with a slash is taken as a path.
// Windows: SearchPathW with the ".exe" extension added to a name without one.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace zs::platform {

// The program's path, or none when there is no such program. Never throws.
std::optional<std::filesystem::path> find_program(std::string_view name) noexcept;

}  // namespace zs::platform
