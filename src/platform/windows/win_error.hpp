// Errors of Windows calls with the system's own texts. The C++ library of this build knows only
// a few Win32 codes (the rest read "Unknown error code"), so every failed call of this folder
// is turned into an error of win32_category(), once, where the call fails, and the exception's
// text names the call: "OpenFileMappingW(MAHMSharedMemory): Access denied (error 5)".
//
// One code space holds what the calls report:
// - Win32 error codes (GetLastError), 0 to 0xFFFF: "<text> (error 193)";
// - failed HRESULTs of COM and WMI, negative as an int: "<text> (HRESULT 0x80070005)", or
//   "HRESULT 0x8004100E" where the system has no text for it; an HRESULT that wraps a Win32
//   code (0x8007xxxx) takes that code's text;
// - NTSTATUS values, carried as HRESULTs with the NT facility bit (ntstatus_error):
//   "<text> (NTSTATUS 0xC000000D)" or "NTSTATUS 0xC000000D".
// Texts come from FormatMessageW (English where the system has it, else its own language),
// without the trailing line end and dot, in UTF-8.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace zs::platform::win {

const std::error_category& win32_category() noexcept;

std::error_code win32_error(unsigned long code) noexcept;  // a GetLastError value
std::error_code hresult_error(long hr) noexcept;
std::error_code ntstatus_error(long status) noexcept;

// The system's text for a Win32 code or an HRESULT, trimmed; empty when it has none.
std::string system_text(unsigned long code);

// std::system_error(code, win32_category(), call).
[[noreturn]] void throw_win32_error(std::string_view call, unsigned long code);
[[noreturn]] void throw_last_error(std::string_view call);  // GetLastError() of the calling thread
[[noreturn]] void throw_hresult(std::string_view call, long hr);
[[noreturn]] void throw_ntstatus(std::string_view call, long status);

}  // namespace zs::platform::win
