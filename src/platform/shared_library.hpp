// A shared library loaded at run time and the addresses of its functions. Linux: dlopen
// (RTLD_NOW | RTLD_LOCAL); a bare file name is searched as the dynamic linker searches.
// Windows: LoadLibraryExW of a full path only (LOAD_WITH_ALTERED_SEARCH_PATH, so the library's
// own folder is searched for what it needs), never a name searched on the path.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zs::platform {

class SharedLibrary {
 public:
  // The library, or none with `error` set to a short text of what was seen ("<path> not
  // found", the loader's message). Never throws.
  static std::unique_ptr<SharedLibrary> open(const std::filesystem::path& path, std::string& error) noexcept;
  ~SharedLibrary();
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // The address of an exported function, or null.
  void* symbol(const char* name) const noexcept;

 private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  void* handle_;
};

// Where the GPU maker's management library is kept, in the order to try: Linux
// "libnvidia-ml.so.1" (searched by the dynamic linker); Windows nvml.dll in the system folder,
// then in "<Program Files>\NVIDIA Corporation\NVSMI".
std::vector<std::filesystem::path> gpu_management_library_paths();

}  // namespace zs::platform
