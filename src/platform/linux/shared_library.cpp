#include "platform/shared_library.hpp"

#include <dlfcn.h>

namespace zs::platform {

std::unique_ptr<SharedLibrary> SharedLibrary::open(const std::filesystem::path& path, std::string& error) noexcept {
  try {
    error.clear();
    ::dlerror();
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* message = ::dlerror();
      error = message != nullptr ? message : path.string() + " not loaded";
      // The loader's text for a missing file ends "cannot open shared object file: No such file or directory".
      if (error.find("No such file") != std::string::npos) error = path.string() + " not found";
      return nullptr;
    }
    return std::unique_ptr<SharedLibrary>(new SharedLibrary(handle));
  } catch (...) {
    return nullptr;
  }
}

SharedLibrary::~SharedLibrary() { ::dlclose(handle_); }

void* SharedLibrary::symbol(const char* name) const noexcept { return ::dlsym(handle_, name); }

std::vector<std::filesystem::path> gpu_management_library_paths() { return {"libnvidia-ml.so.1"}; }

}  // namespace zs::platform
