// The Windows tests' own programs (tests/support/windows/*.cpp, built into ZS_TEST_PROGRAMS_DIR)
// and the server executable, started as child processes of a test: standard output on a pipe
// the test reads line by line, standard input and standard error on the null device. Every
// started program is ended through its handle when the object goes, and waited for.
#pragma once

#include "platform/windows/command_line.hpp"
#include "platform/windows/win_error.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace zs::test::win {

// A folder or file named by CMake: a Unix path of the build machine ("/work/…") is reached under
// Wine through drive Z:.
inline std::filesystem::path from_build_path(std::string_view text) {
  std::string path(text);
  if (!path.empty() && path.front() == '/') path = "Z:" + path;
  std::filesystem::path out(std::u8string(path.begin(), path.end()));
  return out.make_preferred();
}

inline std::filesystem::path test_programs_dir() { return from_build_path(ZS_TEST_PROGRAMS_DIR); }

// tests/support/windows/<name>.cpp built as <name>.exe.
inline std::filesystem::path test_program(std::string_view name) {
  return test_programs_dir() / (std::string(name) + ".exe");
}

inline std::filesystem::path server_binary() { return from_build_path(ZS_SERVER_BINARY); }

inline std::string utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

// This process's environment with `changes` applied: a value sets the variable, none removes it.
// Names compare without regard to case, as Windows compares them.
inline std::wstring environment_block(const std::map<std::wstring, std::optional<std::wstring>>& changes) {
  std::vector<std::pair<std::wstring, std::wstring>> vars;
  if (wchar_t* block = GetEnvironmentStringsW(); block != nullptr) {
    for (const wchar_t* p = block; *p != L'\0'; p += wcslen(p) + 1) {
      const std::wstring entry(p);
      const auto eq = entry.find(L'=', 1);  // "=C:=C:\…" entries start with '='
      if (eq == std::wstring::npos) continue;
      vars.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
    }
    FreeEnvironmentStringsW(block);
  }
  for (const auto& [name, value] : changes) {
    std::erase_if(vars, [&](const auto& v) { return _wcsicmp(v.first.c_str(), name.c_str()) == 0; });
    if (value) vars.emplace_back(name, *value);
  }
  std::wstring out;
  for (const auto& [name, value] : vars) out += name + L"=" + value + L'\0';
  out += L'\0';
  return out;
}

struct StartOptions {
  std::map<std::wstring, std::optional<std::wstring>> environment;  // changes to this process's
  std::filesystem::path working_folder;                              // empty: this process's
};

class StartedProgram {
 public:
  StartedProgram(const std::filesystem::path& program, const std::vector<std::wstring>& args,
                 const StartOptions& options = {}) {
    std::wstring line;
    platform::win::append_quoted(line, program.wstring());
    for (const auto& a : args) platform::win::append_quoted(line, a);

    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inheritable, 0)) throw_last("CreatePipe");
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    out_ = read_end;
    const HANDLE null_device = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                           &inheritable, OPEN_EXISTING, 0, nullptr);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null_device;
    startup.hStdOutput = write_end;
    startup.hStdError = null_device;
    // The server never announces itself on the machine's network from a test (ZS_MDNS=off),
    // unless the test says otherwise.
    auto changes = options.environment;
    if (std::filesystem::path(program).filename() == server_binary().filename()) changes.try_emplace(L"ZS_MDNS", L"off");
    std::wstring environment;
    if (!changes.empty()) environment = environment_block(changes);
    const std::wstring folder = options.working_folder.wstring();
    PROCESS_INFORMATION info{};
    const BOOL created = CreateProcessW(program.wstring().c_str(), line.data(), nullptr, nullptr, TRUE,
                                        CREATE_UNICODE_ENVIRONMENT,
                                        environment.empty() ? nullptr : environment.data(),
                                        folder.empty() ? nullptr : folder.c_str(), &startup, &info);
    const DWORD error = GetLastError();
    CloseHandle(write_end);
    if (null_device != INVALID_HANDLE_VALUE) CloseHandle(null_device);
    if (!created) {
      CloseHandle(out_);
      SetLastError(error);
      throw_last("CreateProcessW(" + utf8(program.wstring()) + ")");
    }
    CloseHandle(info.hThread);
    process_ = info.hProcess;
    pid_ = info.dwProcessId;
  }
  ~StartedProgram() {
    terminate();
    CloseHandle(out_);
    CloseHandle(process_);
  }
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;

  DWORD pid() const { return pid_; }
  HANDLE handle() const { return process_; }

  // The next line of standard output without its line end; none when the program closed its
  // output or nothing whole came within `limit`.
  std::optional<std::string> read_line(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (const auto end = pending_.find('\n'); end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      DWORD available = 0;
      if (!PeekNamedPipe(out_, nullptr, 0, nullptr, &available, nullptr)) return std::nullopt;
      if (available > 0) {
        std::string chunk(available, '\0');
        DWORD n = 0;
        if (!ReadFile(out_, chunk.data(), available, &n, nullptr)) return std::nullopt;
        chunk.resize(n);
        pending_ += chunk;
        continue;
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // Lines until one starts with `prefix` (that one returned); none at the end of output or time.
  std::optional<std::string> read_until(std::string_view prefix,
                                        std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto line = read_line(left);
      if (!line) return std::nullopt;
      seen_ += *line + "\n";
      if (line->starts_with(prefix)) return line;
    }
  }

  // Every line read by read_until, for failure messages.
  const std::string& seen() const { return seen_; }

  // The exit status once the program has ended within `limit`.
  std::optional<DWORD> wait_for(std::chrono::milliseconds limit) const {
    if (WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return code;
  }

  void terminate() const {
    if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) {
      TerminateProcess(process_, 9);
      WaitForSingleObject(process_, 10000);
    }
  }

 private:
  [[noreturn]] static void throw_last(const std::string& call) {
    platform::win::throw_last_error(call);
  }

  HANDLE process_ = nullptr;
  HANDLE out_ = nullptr;
  DWORD pid_ = 0;
  std::string pending_;
  std::string seen_;
};

// Whether the process `pid` has ended (or never existed) within `limit`.
inline bool process_ends(DWORD pid, std::chrono::milliseconds limit) {
  const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return true;
  const bool ended = WaitForSingleObject(process, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}

// `base` made unique to this process and the running test, so that named objects of tests
// running in parallel in one session never meet.
inline std::string unique_name(const std::string& base) {
  return base + "_test_" + std::to_string(GetCurrentProcessId()) + "_" +
         ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

// A stand-in writer (fake_afterburner, fake_rtss) holding the named memory `name` until it is
// ended; `ready` is its "ready <size>" line, none when that did not come within 30 s.
struct MemoryWriter {
  MemoryWriter(const char* program, const std::string& name)
      : process(test_program(program), {std::wstring(name.begin(), name.end()), L"60"}) {
    ready = process.read_until("ready", std::chrono::seconds(30));
  }
  StartedProgram process;
  std::optional<std::string> ready;
};

}  // namespace zs::test::win
