// Setting and removing environment variables of the test process (the C library has no common
// call for it).
#pragma once

#include <cstdlib>
#include <string>

namespace zs::test {

// Whether a variable can hold an empty text: the Windows C library removes a variable set to "".
#ifdef _WIN32
inline constexpr bool EMPTY_ENV_VALUES_KEPT = false;
#else
inline constexpr bool EMPTY_ENV_VALUES_KEPT = true;
#endif

inline bool set_env(const char* name, const std::string& value) {
#ifdef _WIN32
  return ::_putenv_s(name, value.c_str()) == 0;
#else
  return ::setenv(name, value.c_str(), 1) == 0;
#endif
}

// Windows keeps no empty variables: there removing one and setting it to "" are the same.
inline bool unset_env(const char* name) {
#ifdef _WIN32
  return ::_putenv_s(name, "") == 0;
#else
  return ::unsetenv(name) == 0;
#endif
}

}  // namespace zs::test
