#include "platform/program_search.hpp"

#include "platform/windows/utf16.hpp"

#include <string>

#include <windows.h>

namespace zs::platform {

std::optional<std::filesystem::path> find_program(std::string_view name) noexcept {
  try {
    if (name.empty()) return std::nullopt;
    const std::wstring wide = win::widen(name);
    std::wstring found(MAX_PATH, L'\0');
    // At most two rounds: the second has the size the first asked for (the path may have
    // grown in between only by a race, which then reads as not found).
    for (int round = 0; round < 2; ++round) {
      const DWORD n = SearchPathW(nullptr, wide.c_str(), L".exe", static_cast<DWORD>(found.size()),
                                  found.data(), nullptr);
      if (n == 0) return std::nullopt;
      if (n < found.size()) {
        found.resize(n);
        return std::filesystem::path(found);
      }
      found.assign(n, L'\0');
    }
    return std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace zs::platform
