/*
 * Reads a whole disk file into memory, or replaces a file's contents, through Win32 handles. Both
 * directions look at the attributes first, then open, then check the type of the opened handle, so
 * folders and devices end as "not a regular file". Failures come back as values and not as
 * exceptions of this code: a read tells an absent file from an error, a write names the step that
 * failed.
 */
#include "platform/regular_file.hpp"

#include "platform/windows/win_error.hpp"

#include <algorithm>

#include <windows.h>

namespace zs::platform {
namespace {

// The reasons a user can act on, in the portable form whose texts read the same on both builds.
std::error_code from_windows(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return std::make_error_code(std::errc::no_such_file_or_directory);
    case ERROR_ACCESS_DENIED: return std::make_error_code(std::errc::permission_denied);
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return std::make_error_code(std::errc::device_or_resource_busy);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return std::make_error_code(std::errc::no_space_on_device);
    case ERROR_WRITE_PROTECT: return std::make_error_code(std::errc::read_only_file_system);
    // Other codes keep their Windows number in the win32 category, so their text is still the
    // system's own.
    default: return win::win32_error(error);
  }
}

bool is_absent(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// A missing file or folder along the path is no file; any other failure is an error.
FileRead failed_open(DWORD error) {
  FileRead out;
  if (is_absent(error)) {
    out.status = FileRead::Status::absent;
  } else {
    out.error = from_windows(error);
  }
  return out;
}

}  // namespace

FileRead read_regular_file(const std::filesystem::path& file) {
  FileRead out;
  const DWORD attributes = GetFileAttributesW(file.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return failed_open(GetLastError());
  }
  // CreateFileW without backup semantics refuses a folder with "access denied"; testing first
  // gives the more exact error.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    out.error = not_a_regular_file();
    return out;
  }
  // Full sharing lets other processes write, rename or delete the file meanwhile, so the bytes are
  // not a snapshot of one moment.
  HANDLE h = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // A file deleted since the attribute query still ends as absent here.
    return failed_open(GetLastError());
  }
  // A device or a pipe behind the name is not read.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    out.error = not_a_regular_file();
    return out;
  }
  char buffer[64 * 1024];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h, buffer, sizeof buffer, &n, nullptr)) {
      out.error = from_windows(GetLastError());
      // What was read so far is dropped, so an error does not come with a truncated text.
      out.bytes.clear();
      CloseHandle(h);
      return out;
    }
    // A successful read of 0 bytes is the end of the file; an empty file thus gives status ok and
    // no bytes.
    if (n == 0) break;
    out.bytes.append(buffer, n);
  }
  CloseHandle(h);
  out.status = FileRead::Status::ok;
  return out;
}

FileWrite write_regular_file(const std::filesystem::path& file, std::string_view bytes) {
  const DWORD attributes = GetFileAttributesW(file.c_str());
  // Invalid attributes are no failure here: the file may not exist yet and is then created. Other
  // causes show up when it is opened.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return {not_a_regular_file(), "open"};
  }
  // CREATE_ALWAYS empties an existing file at once, so a later write error leaves only the part
  // written by then. Without FILE_SHARE_WRITE a second writer gets a sharing violation, reported
  // as busy.
  HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {from_windows(GetLastError()), "open"};
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return {not_a_regular_file(), "open"};
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const auto want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
    DWORD n = 0;
    if (!WriteFile(h, bytes.data() + done, want, &n, nullptr)) {
      // Taken before CloseHandle, which may change the thread's last error.
      const std::error_code error = from_windows(GetLastError());
      CloseHandle(h);
      return {error, "write"};
    }
    // Advances by what was really written, so a short write goes on from the right place.
    done += n;
  }
  if (!CloseHandle(h)) return {from_windows(GetLastError()), "close"};
  return {};
}

}  // namespace zs::platform
