/*
 * Opens an existing named section for reading and returns a view that owns both the mapping handle
 * and the mapped address. The caller states the size; the view reports exactly that many bytes. A
 * name that does not exist has its own exception type, so callers can tell it from other failures.
 */
#include "platform/shared_memory.hpp"

#include "platform/windows/utf16.hpp"
#include "platform/windows/win_error.hpp"

#include <string>

#include <windows.h>

namespace zs::platform {

namespace {

class MappedView final : public SharedMemoryView {
 public:
  MappedView(HANDLE mapping, const void* data, std::size_t size)
      : mapping_(mapping), data_(data), size_(size) {}
  ~MappedView() override {
    // An empty view has no mapped address, only the handle to close.
    if (data_ != nullptr) UnmapViewOfFile(data_);
    CloseHandle(mapping_);
  }
  MappedView(const MappedView&) = delete;
  MappedView& operator=(const MappedView&) = delete;

  std::span<const std::byte> bytes() const noexcept override {
    return {static_cast<const std::byte*>(data_), size_};
  }

 private:
  HANDLE mapping_;
  const void* data_;
  std::size_t size_;
};

}  // namespace

std::unique_ptr<SharedMemoryView> open_shared_memory(std::string_view name, std::size_t size) {
  const std::string object(name);
  HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, win::widen(name).c_str());
  if (mapping == nullptr) {
    // Read first, because building the message strings below may change the last error.
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND) {
      throw SharedMemoryNotFound(win::win32_error(err), "OpenFileMappingW(" + object + ")");
    }
    win::throw_win32_error("OpenFileMappingW(" + object + ")", err);
  }
  // A size of 0 would map the whole section: an empty view maps nothing instead.
  if (size == 0) return std::make_unique<MappedView>(mapping, nullptr, 0);

  // MapViewOfFile refuses a size beyond the end of the section.
  const void* data = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, size);
  if (data == nullptr) {
    // Saved before CloseHandle can overwrite it.
    const DWORD err = GetLastError();
    CloseHandle(mapping);
    win::throw_win32_error("MapViewOfFile(" + object + ")", err);
  }
  // Until the view object exists nothing owns the address and the handle, so a failed allocation
  // must release both here.
  try {
    return std::make_unique<MappedView>(mapping, data, size);
  } catch (...) {
    UnmapViewOfFile(data);
    CloseHandle(mapping);
    throw;
  }
}

}  // namespace zs::platform
