#include "platform/regular_file.hpp"

#include "platform/random_bytes.hpp"
#include "platform/windows/win_error.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <system_error>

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

// Writes the whole of `bytes` through `h`; the step and reason of a failure, none when all went.
FileWrite write_all(HANDLE h, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const auto want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
    DWORD n = 0;
    if (!WriteFile(h, bytes.data() + done, want, &n, nullptr)) return {from_windows(GetLastError()), "write"};
    done += n;
  }
  return {};
}

// "<file>.<8 hex digits>": a name beside `file` for a temporary file when `file` is taken.
std::filesystem::path name_beside(const std::filesystem::path& file) {
  std::uint8_t random[4];
  fill_random_bytes(random);
  static constexpr char kHex[] = "0123456789abcdef";
  std::wstring suffix = L".";
  for (const std::uint8_t b : random) {
    suffix += static_cast<wchar_t>(kHex[b >> 4]);
    suffix += static_cast<wchar_t>(kHex[b & 15]);
  }
  std::filesystem::path out = file;
  out += suffix;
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
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return {not_a_regular_file(), "open"};
  }
  HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {from_windows(GetLastError()), "open"};
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return {not_a_regular_file(), "open"};
  }
  if (const FileWrite written = write_all(h, bytes); written.error) {
    CloseHandle(h);
    return written;
  }
  if (!CloseHandle(h)) return {from_windows(GetLastError()), "close"};
  return {};
}

NewFileWrite write_new_regular_file(const std::filesystem::path& file, std::string_view bytes) {
  // CREATE_NEW: the file is made by this call, or the call fails on the existing name; it does
  // not follow a link that stands there. What stands there is never removed or written: a real
  // folder fails the save (as on Linux), and anything else (a file a crash left, a link) is
  // passed by for a new name beside it.
  std::filesystem::path made = file;
  HANDLE h = INVALID_HANDLE_VALUE;
  // Bounded: names that keep being taken win, and the save fails.
  for (int attempt = 0; attempt < 8; ++attempt) {
    try {
      if (attempt > 0) made = name_beside(file);
    } catch (const std::system_error& e) {
      return {e.code(), "open", {}};
    }
    h = CreateFileW(made.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) break;
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return {from_windows(error), "open", {}};
    if (attempt == 0) {
      const DWORD attributes = GetFileAttributesW(file.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
          (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return {not_a_regular_file(), "open", {}};
      }
    }
  }
  if (h == INVALID_HANDLE_VALUE) return {std::make_error_code(std::errc::file_exists), "open", {}};
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return {not_a_regular_file(), "open", {}};
  }
  if (const FileWrite written = write_all(h, bytes); written.error) {
    CloseHandle(h);
    return {written.error, written.step, made};
  }
  // The content reaches the disk before the file can take the old one's name.
  if (!FlushFileBuffers(h)) {
    const std::error_code error = from_windows(GetLastError());
    CloseHandle(h);
    return {error, "sync", made};
  }
  if (!CloseHandle(h)) return {from_windows(GetLastError()), "close", made};
  return {{}, {}, made};
}

std::error_code replace_regular_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Write-through: the call returns once the move is on the disk (Windows has no flush of a
  // folder).
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return from_windows(GetLastError());
  }
  return {};
}

}  // namespace zs::platform
