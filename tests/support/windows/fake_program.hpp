// Small pieces shared by the stand-in Windows programs of the tests: lines on standard output
// that reach a pipe at once, the program's own folder, text appended to a file beside it, and
// the arguments as UTF-8.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace zs::test::fake {

inline std::string utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) {
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                        nullptr);
  }
  return out;
}

inline std::wstring wide(std::string_view text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// The arguments after the program name, split the way the C runtime splits them.
inline std::vector<std::string> arguments() {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> out;
  for (int i = 1; argv != nullptr && i < argc; ++i) out.push_back(utf8(argv[i]));
  if (argv != nullptr) LocalFree(argv);
  return out;
}

// Bytes straight to the standard output handle: no C runtime buffer holds them back.
inline void write_out(std::string_view bytes) {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) || written == 0) return;
    bytes.remove_prefix(written);
  }
}

// One line with CR LF, as the C runtime's text mode ends lines.
inline void out_line(std::string_view line) {
  std::string text(line);
  text += "\r\n";
  write_out(text);
}

// The folder of this executable, with a trailing backslash.
inline std::wstring own_folder() {
  std::wstring path(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(n);
  const auto slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

// Appends UTF-8 text to a file; several writers in a row each add whole blocks.
inline void append_file(const std::wstring& path, std::string_view text) {
  const HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

// A whole number argument, or `fallback` when it is missing or not a number.
inline unsigned long number_argument(const std::vector<std::string>& args, std::size_t index,
                                     unsigned long fallback) {
  if (index >= args.size() || args[index].empty()) return fallback;
  char* end = nullptr;
  const unsigned long value = std::strtoul(args[index].c_str(), &end, 10);
  return end != nullptr && *end == '\0' ? value : fallback;
}

// Creates the named shared memory `name` holding `size` bytes from `data`, writes "ready <size>" on standard
// output and keeps the memory for `seconds`, after which it goes with the program. A memory of
// that name that exists already, or a failed call, is reported as "failed <call> <error>".
// Returns the exit status: 0, or 1 on a failure.
inline int hold_named_memory(const std::wstring& name, const void* data, std::size_t size,
                             unsigned long seconds) {
  const HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                            static_cast<DWORD>(size), name.c_str());
  if (mapping == nullptr || GetLastError() == ERROR_ALREADY_EXISTS) {
    out_line("failed CreateFileMappingW " + std::to_string(GetLastError()));
    return 1;
  }
  void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, size);
  if (view == nullptr) {
    out_line("failed MapViewOfFile " + std::to_string(GetLastError()));
    return 1;
  }
  std::memcpy(view, data, size);
  out_line("ready " + std::to_string(size));
  Sleep(seconds * 1000);
  UnmapViewOfFile(view);
  CloseHandle(mapping);
  return 0;
}

}  // namespace zs::test::fake
