#include "platform/shared_library.hpp"

#include <windows.h>
#include <shlobj.h>

namespace zs::platform {

std::unique_ptr<SharedLibrary> SharedLibrary::open(const std::filesystem::path& path, std::string& error) noexcept {
  try {
    error.clear();
    if (!path.is_absolute()) {
      error = path.string() + " is not a full path";
      return nullptr;
    }
    // No "cannot find the module" dialog for a library that is not there.
    // This thread's mode only: other threads keep theirs.
    DWORD old_mode = 0;
    const BOOL mode_set = SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &old_mode);
    HMODULE handle = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    const DWORD code = GetLastError();
    if (mode_set) SetThreadErrorMode(old_mode, nullptr);
    if (handle == nullptr) {
      if (code == ERROR_MOD_NOT_FOUND || code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
        error = path.string() + " not found";
      } else {
        error = path.string() + " not loaded (error " + std::to_string(code) + ")";
      }
      return nullptr;
    }
    return std::unique_ptr<SharedLibrary>(new SharedLibrary(reinterpret_cast<void*>(handle)));
  } catch (...) {
    return nullptr;
  }
}

SharedLibrary::~SharedLibrary() { FreeLibrary(reinterpret_cast<HMODULE>(handle_)); }

void* SharedLibrary::symbol(const char* name) const noexcept {
  return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(handle_), name));
}

std::vector<std::filesystem::path> gpu_management_library_paths() {
  std::vector<std::filesystem::path> paths;
  wchar_t system[MAX_PATH];
  const UINT n = GetSystemDirectoryW(system, MAX_PATH);
  if (n > 0 && n < MAX_PATH) paths.push_back(std::filesystem::path(std::wstring(system, n)) / L"nvml.dll");
  PWSTR program_files = nullptr;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_ProgramFiles, 0, nullptr, &program_files)) && program_files != nullptr) {
    paths.push_back(std::filesystem::path(program_files) / L"NVIDIA Corporation" / L"NVSMI" / L"nvml.dll");
  }
  CoTaskMemFree(program_files);
  return paths;
}

}  // namespace zs::platform
