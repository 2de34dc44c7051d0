/*
 * Finds an executable by name, much as a shell does. A name with a slash is checked as it stands;
 * otherwise the PATH folders are tried in order and the first match wins. Not found and failed
 * both come back as nullopt.
 */
#include "platform/program_search.hpp"

#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace zs::platform {

namespace {

bool is_executable_file(const std::string& path) {
  // Folders usually carry the execute bit as well, so X_OK alone would accept them.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::filesystem::path> find_program(std::string_view name) noexcept {
  // Building strings and paths can throw, which would end the process if it left a noexcept
  // function.
  try {
    if (name.empty()) return std::nullopt;
    const std::string program(name);
    if (program.find('/') != std::string::npos) {
      if (is_executable_file(program)) return std::filesystem::path(program);
      return std::nullopt;
    }
    const char* env = std::getenv("PATH");
    const std::string_view dirs = env != nullptr ? std::string_view(env) : "/bin:/usr/bin";
    std::size_t start = 0;
    for (;;) {
      const std::size_t end = dirs.find(':', start);
      // For "a:" the first pass takes "a" and sets start to 2, the length; substr allows that and
      // yields an empty last entry.
      const std::string_view entry = dirs.substr(start, end == std::string_view::npos ? end : end - start);
      // An empty entry stands for the current folder.
      const std::string_view dir = entry.empty() ? std::string_view(".") : entry;
      // Appended: GCC 12 takes assigning to a string it just built for an overlapping copy (-Wrestrict).
      std::string candidate;
      candidate.reserve(dir.size() + 1 + program.size());
      candidate.append(dir).append(1, '/').append(program);
      if (is_executable_file(candidate)) return std::filesystem::path(candidate);
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
    return std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace zs::platform
