/*
 * Packs Win32 codes, HRESULTs and NTSTATUS values into the int of one error category and finds
 * their texts and portable conditions. The kind is told from the bits alone: not negative is a
 * Win32 code, negative with the NT bit is an NTSTATUS, any other negative value is an HRESULT. The
 * functions that make codes and those that read them must keep to this same split. The throwing
 * helpers build such a code and throw it with the name of the call.
 */
#include "platform/windows/win_error.hpp"

#include "platform/windows/utf16.hpp"

#include <windows.h>

#include <cstdio>
#include <string>

namespace zs::platform::win {

namespace {

// ntstatus_error sets this bit and describe clears it again before the lookup and the output.
constexpr unsigned long kNtFacilityBit = 0x10000000;  // FACILITY_NT_BIT: an NTSTATUS as an HRESULT

std::string hex(unsigned long value) {
  char buffer[16];
  // Windows has a 32-bit unsigned long, so this takes 10 characters and the terminator.
  std::snprintf(buffer, sizeof buffer, "0x%08lX", value);
  return buffer;
}

// One line: inner line ends become spaces; the closing line end, spaces and dot go.
std::string trimmed(std::wstring_view text) {
  std::string out = narrow(text);
  std::string line;
  line.reserve(out.size());
  for (const char c : out) {
    if (c == '\r' || c == '\n' || c == '\t') {
      // A run of line ends gives one space, and none at the start: "a\r\nb" becomes "a b".
      if (!line.empty() && line.back() != ' ') line.push_back(' ');
    } else {
      line.push_back(c);
    }
  }
  while (!line.empty() && (line.back() == ' ' || line.back() == '.')) line.pop_back();
  return line;
}

// FormatMessageW for one message table (the system's, or a module's when `module` is given):
// in English where the table has it, else in the language FormatMessageW picks by itself.
std::string format_message(DWORD code, HMODULE module) {
  const DWORD source = module != nullptr ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address through the buffer
  // argument; LocalFree must release it. IGNORE_INSERTS leaves marks like %1 as they are, since no
  // arguments are passed for them.
  const DWORD flags = source | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER;
  // Language 0 is the second try, used when the English text is missing or empty after trimming.
  for (const DWORD language : {static_cast<DWORD>(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)), DWORD{0}}) {
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(flags, module, code, language, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (n == 0 || buffer == nullptr) continue;
    std::string text;
    try {
      // The conversion allocates and may throw, so the system's buffer is released on both ways
      // out.
      text = trimmed(std::wstring_view(buffer, n));
    } catch (...) {
      LocalFree(buffer);
      throw;
    }
    LocalFree(buffer);
    if (!text.empty()) return text;
  }
  return {};
}

// WMI's own failures (FACILITY_ITF, 0x80041xxx), which the system's message table does not
// hold: the texts WMI gives them.
const char* wmi_text(unsigned long hr) {
  switch (hr) {
    case 0x80041001: return "Generic failure";
    case 0x80041002: return "Not found";
    case 0x80041003: return "Access denied";
    case 0x8004100C: return "Not supported";
    case 0x8004100E: return "Invalid namespace";
    case 0x80041010: return "Invalid class";
    case 0x80041017: return "Invalid query";
    default: return nullptr;
  }
}

std::string describe(int code) {
  // The detour through unsigned int keeps the bit pattern of a negative code, as 0x80070005, for
  // the tests and the hex output.
  const auto value = static_cast<unsigned long>(static_cast<unsigned int>(code));
  if (code >= 0) {
    const std::string text = format_message(value, nullptr);
    if (text.empty()) return "Windows error " + std::to_string(value);
    return text + " (error " + std::to_string(value) + ")";
  }
  if ((value & kNtFacilityBit) != 0) {
    // For example 0xD000000D becomes 0xC000000D, the value that ntdll's own message table is keyed
    // by.
    const unsigned long status = value & ~kNtFacilityBit;
    std::string text;
    if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) text = format_message(status, ntdll);
    if (text.empty()) return "NTSTATUS " + hex(status);
    return text + " (NTSTATUS " + hex(status) + ")";
  }
  std::string text = format_message(value, nullptr);
  // The whole value is looked up first. If 0x80070005 has no text, its facility is Win32 and its
  // low 16 bits, 5, are tried as a plain error code.
  if (text.empty() && HRESULT_FACILITY(value) == FACILITY_WIN32) text = format_message(HRESULT_CODE(value), nullptr);
  if (text.empty()) {
    if (const char* wmi = wmi_text(value)) text = wmi;
  }
  if (text.empty()) return "HRESULT " + hex(value);
  return text + " (HRESULT " + hex(value) + ")";
}

// The portable conditions of the codes callers test for.
std::errc condition_of(unsigned long code, bool& found) {
  // The default case takes this back; the value returned with it means nothing, so callers must
  // look at found first.
  found = true;
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return std::errc::no_such_file_or_directory;
    case ERROR_ACCESS_DENIED: return std::errc::permission_denied;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return std::errc::not_enough_memory;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_BUSY: return std::errc::device_or_resource_busy;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return std::errc::file_exists;
    case ERROR_INVALID_PARAMETER: return std::errc::invalid_argument;
    case ERROR_BROKEN_PIPE: return std::errc::broken_pipe;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return std::errc::no_space_on_device;
    case ERROR_FILENAME_EXCED_RANGE: return std::errc::filename_too_long;
    case ERROR_NOT_SUPPORTED: return std::errc::not_supported;
    case ERROR_OPERATION_ABORTED: return std::errc::operation_canceled;
    case ERROR_TIMEOUT: return std::errc::timed_out;
    default: found = false; return {};
  }
}

class Win32Category final : public std::error_category {
 public:
  const char* name() const noexcept override { return "win32"; }

  std::string message(int code) const override { return describe(code); }

  std::error_condition default_error_condition(int code) const noexcept override {
    auto value = static_cast<unsigned long>(static_cast<unsigned int>(code));
    // Unwraps an HRESULT made from a Win32 code, so that 0x80070005 matches permission_denied just
    // as code 5 does. The NT bit is excluded because an NTSTATUS is not such a wrapper.
    if (code < 0 && (value & kNtFacilityBit) == 0 && HRESULT_FACILITY(value) == FACILITY_WIN32) {
      value = HRESULT_CODE(value);
    }
    bool found = false;
    const std::errc condition = condition_of(value, found);
    if (found) return std::make_error_condition(condition);
    // An unlisted code is its own condition and equals no std::errc value.
    return {code, *this};
  }
};

}  // namespace

const std::error_category& win32_category() noexcept {
  // Error codes are equal only if their categories are the same object, so every maker below goes
  // through this one. It is built on first use, which also serves callers that run during static
  // initialisation.
  static const Win32Category category;
  return category;
}

std::error_code win32_error(unsigned long code) noexcept {
  return {static_cast<int>(static_cast<unsigned int>(code)), win32_category()};
}

std::error_code hresult_error(long hr) noexcept { return {static_cast<int>(hr), win32_category()}; }

std::error_code ntstatus_error(long status) noexcept {
  // Marks the status as an NTSTATUS: 0xC000000D is stored as 0xD000000D. Without the bit, describe
  // would take it for an HRESULT.
  return {static_cast<int>(static_cast<unsigned int>(static_cast<unsigned long>(status) | kNtFacilityBit)),
          win32_category()};
}

std::string system_text(unsigned long code) { return format_message(code, nullptr); }

void throw_win32_error(std::string_view call, unsigned long code) {
  throw std::system_error(win32_error(code), std::string(call));
}

// Must come straight after the failed call, since any Windows call in between may replace the
// thread's last error.
void throw_last_error(std::string_view call) { throw_win32_error(call, GetLastError()); }

void throw_hresult(std::string_view call, long hr) { throw std::system_error(hresult_error(hr), std::string(call)); }

// The stored code carries the NT bit, so code().value() differs from the status passed in.
void throw_ntstatus(std::string_view call, long status) {
  throw std::system_error(ntstatus_error(status), std::string(call));
}

}  // namespace zs::platform::win
