// The user's locale as the OS names it, and LANG. Linux: the LC_CTYPE name that
// setlocale(LC_CTYPE, "") picks ("pt_BR.UTF-8", "C"); Windows: GetUserDefaultLocaleName
// ("pt-BR"). Empty value: no name (a failed call).
#pragma once

#include <optional>
#include <string>

namespace zs::platform {

// Worked out once per process; the process's own locale is left as it was.
std::string process_locale_name();
// The LANG variable; empty when it is not set.
std::optional<std::string> env_lang();

}  // namespace zs::platform
