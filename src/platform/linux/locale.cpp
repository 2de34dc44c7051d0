#include "platform/locale.hpp"

#include <clocale>
#include <cstdlib>

namespace zs::platform {

namespace {

std::string query_locale_name() {
  // setlocale is process-wide: take the user's LC_CTYPE name, then put back what was in force.
  const char* before = std::setlocale(LC_CTYPE, nullptr);
  const std::string saved = before != nullptr ? before : "C";
  const char* chosen = std::setlocale(LC_CTYPE, "");
  std::string name = chosen != nullptr ? chosen : saved;
  std::setlocale(LC_CTYPE, saved.c_str());
  return name;
}

}  // namespace

std::string process_locale_name() {
  static const std::string name = query_locale_name();
  return name;
}

std::optional<std::string> env_lang() {
  const char* value = std::getenv("LANG");
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace zs::platform
