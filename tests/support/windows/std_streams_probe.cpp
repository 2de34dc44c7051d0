// The standard streams of a windowed (GUI-subsystem) program, before and after
// platform::ensure_standard_streams, reported to a file:
//   std_streams_probe child REPORT      looks at its own streams, as started
//   std_streams_probe detached REPORT   starts "child REPORT" without any standard handle (as
//                                       a windowed program started from the desktop has none)
//                                       and returns its exit status
// REPORT lines: "<stream> before=<kind> after=<kind>" for stdin, stdout and stderr, where kind
// is none, char (a character device such as NUL), pipe, disk or other; then "stdout write=ok"
// or "=failed" (printf + fflush), the same for stderr, and "cout=good" or "=bad" after a write
// to std::cout. The child also writes "probe says hello" to stdout and stderr.
#include "platform/process_identity.hpp"

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include <io.h>

namespace {

std::string kind_of(HANDLE h) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return "none";
  switch (GetFileType(h)) {
    case FILE_TYPE_CHAR: return "char";
    case FILE_TYPE_PIPE: return "pipe";
    case FILE_TYPE_DISK: return "disk";
    default: return "other";
  }
}

// Before: the Win32 standard handle (the C stream is unattached when it is missing).
std::string kind_before(FILE* stream, DWORD std_handle) {
  if (_fileno(stream) < 0) return "none";
  return kind_of(GetStdHandle(std_handle));
}

// After: the handle behind the C stream's descriptor.
std::string kind_after(FILE* stream) {
  const int fd = _fileno(stream);
  if (fd < 0) return "none";
  return kind_of(reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
}

int child(const char* report_path) {
  const std::string in_before = kind_before(stdin, STD_INPUT_HANDLE);
  const std::string out_before = kind_before(stdout, STD_OUTPUT_HANDLE);
  const std::string err_before = kind_before(stderr, STD_ERROR_HANDLE);
  zs::platform::ensure_standard_streams();
  const bool out_ok = std::fprintf(stdout, "probe says hello\n") >= 0 && std::fflush(stdout) == 0;
  const bool err_ok = std::fprintf(stderr, "probe says hello\n") >= 0 && std::fflush(stderr) == 0;
  std::cout << "probe says hello again" << std::endl;
  const bool cout_good = std::cout.good();
  std::ofstream report(report_path, std::ios::binary);
  report << "stdin before=" << in_before << " after=" << kind_after(stdin) << "\n"
         << "stdout before=" << out_before << " after=" << kind_after(stdout) << "\n"
         << "stderr before=" << err_before << " after=" << kind_after(stderr) << "\n"
         << "stdout write=" << (out_ok ? "ok" : "failed") << "\n"
         << "stderr write=" << (err_ok ? "ok" : "failed") << "\n"
         << "cout=" << (cout_good ? "good" : "bad") << "\n";
  return report.good() ? 0 : 3;
}

int detached(const char* report_path) {
  wchar_t self[MAX_PATH];
  const DWORD len = GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (len == 0 || len == MAX_PATH) return 4;
  std::wstring report;
  for (const char* p = report_path; *p; ++p) report.push_back(static_cast<unsigned char>(*p));
  std::wstring command = L"\"" + std::wstring(self) + L"\" child \"" + report + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nullptr;
  si.hStdOutput = nullptr;
  si.hStdError = nullptr;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr, &si, &pi)) {
    return 5;
  }
  CloseHandle(pi.hThread);
  DWORD status = 6;
  if (WaitForSingleObject(pi.hProcess, 20000) == WAIT_OBJECT_0) GetExitCodeProcess(pi.hProcess, &status);
  CloseHandle(pi.hProcess);
  return static_cast<int>(status);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "child") return child(argv[2]);
  if (argc == 3 && std::string(argv[1]) == "detached") return detached(argv[2]);
  return 2;
}
