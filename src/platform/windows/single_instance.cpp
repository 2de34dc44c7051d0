#include "platform/single_instance.hpp"

#include <windows.h>

namespace zs::platform {

namespace {
// Held, never released or closed, until the process ends.
HANDLE g_mutex_handle = nullptr;
}  // namespace

bool check_single_instance() {
  HANDLE handle = CreateMutexW(nullptr, TRUE, L"ZelvaroServerMutex_v1");
  const DWORD error = GetLastError();
  if (handle == nullptr) return true;  // the test itself failed: run
  if (error == ERROR_ALREADY_EXISTS) {
    CloseHandle(handle);
    return false;
  }
  g_mutex_handle = handle;
  return true;
}

}  // namespace zs::platform
