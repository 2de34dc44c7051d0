#include "platform/display.hpp"

#include <windows.h>

namespace zs::platform {

// An interactive session: the process's window station is one the user sees (a service's
// is not), so windows, the tray and message boxes can reach the user.
bool display_available() {
  HWINSTA station = GetProcessWindowStation();
  if (station == nullptr) return false;
  USEROBJECTFLAGS flags{};
  DWORD needed = 0;
  if (GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof(flags), &needed) == FALSE) return false;
  return (flags.dwFlags & WSF_VISIBLE) != 0;
}

}  // namespace zs::platform
