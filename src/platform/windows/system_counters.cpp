/*
 * Reads processor times, clock speed, memory, host name and Windows version, each by a fresh
 * system call with nothing cached. Failed calls throw std::system_error with the call's name,
 * except for the clock speed, where no value is a normal answer. The processor times are running
 * totals, so a load figure needs the difference of two readings.
 */
#include "platform/system_counters.hpp"

#include "platform/windows/utf16.hpp"
#include "platform/windows/win_error.hpp"

#include <windows.h>
#include <powrprof.h>

#include <system_error>
#include <vector>

namespace zs::platform {

namespace {

// Joins the two 32-bit halves of a FILETIME, a count of 100 ns units: high 1 and low 5 give
// 4294967301.
std::uint64_t ticks(const FILETIME& ft) {
  return (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

using win::throw_last_error;

// The per-processor record that CallNtPowerInformation(ProcessorInformation) fills; the SDK
// keeps it out of the public headers.
struct ProcessorPowerInformation {
  // The system writes these records as raw memory, so the order and the 32-bit width of the fields
  // must stay as they are.
  ULONG Number;
  ULONG MaxMhz;
  ULONG CurrentMhz;
  ULONG MhzLimit;
  ULONG MaxIdleState;
  ULONG CurrentIdleState;
};

using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);

}  // namespace

// The total is kernel plus user, without adding idle again: idle 70, kernel 80 and user 20 give
// CpuTimes{70, 100}.
CpuTimesReport read_cpu_times() {
  FILETIME idle{}, kernel{}, user{};
  if (!GetSystemTimes(&idle, &kernel, &user)) throw_last_error("GetSystemTimes");
  // Kernel time includes the idle time.
  return CpuTimes{ticks(idle), ticks(kernel) + ticks(user)};
}

CpuFreqReport read_cpu_freq() {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  const DWORD count = info.dwNumberOfProcessors;
  if (count == 0) return std::optional<double>();
  std::vector<ProcessorPowerInformation> records(count);
  // The buffer must have room for one record per processor; any status but 0 gives no value.
  const LONG status = CallNtPowerInformation(
      ProcessorInformation, nullptr, 0, records.data(),
      static_cast<ULONG>(records.size() * sizeof(ProcessorPowerInformation)));
  if (status != 0) return std::optional<double>();
  // The result is the plain mean in MHz: processors at 3000 and 2000 give 2500.
  double sum = 0;
  for (const auto& r : records) sum += r.CurrentMhz;
  return std::optional<double>(sum / static_cast<double>(count));
}

MemoryReport read_memory() {
  MEMORYSTATUSEX status{};
  // The call fails unless the structure's size is set beforehand.
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) throw_last_error("GlobalMemoryStatusEx");
  return MemoryBytes{status.ullTotalPhys, status.ullAvailPhys};
}

std::string host_name() {
  DWORD size = 0;
  // This call is meant to fail: with no buffer it only stores the needed length, terminator
  // included. The second call stores the length without the terminator, so for "ABC" size is first
  // 4, then 3, and the resize below drops the extra character.
  GetComputerNameExW(ComputerNameDnsHostname, nullptr, &size);
  if (size == 0) throw_last_error("GetComputerNameExW");
  std::wstring name(size, L'\0');
  if (!GetComputerNameExW(ComputerNameDnsHostname, name.data(), &size)) {
    throw_last_error("GetComputerNameExW");
  }
  name.resize(size);
  return win::narrow(name);
}

std::string os_name() { return "Windows"; }

// The major version as RtlGetVersion reports it (GetVersionEx lies to unmanifested programs).
// Windows 11 still reports major version 10, so both give "10".
std::string os_release() {
  // ntdll is loaded in every Windows process, and GetModuleHandleW takes no reference, so there is
  // nothing to free.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) throw_last_error("GetModuleHandleW(ntdll.dll)");
  auto rtl_get_version =
      reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
  if (rtl_get_version == nullptr) throw_last_error("GetProcAddress(RtlGetVersion)");
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (const LONG status = rtl_get_version(&info); status != 0) win::throw_ntstatus("RtlGetVersion", status);
  return std::to_string(info.dwMajorVersion);
}

}  // namespace zs::platform
