#include "platform/child_process.hpp"

#include "platform/windows/command_line.hpp"
#include "platform/windows/utf16.hpp"
#include "platform/windows/win_error.hpp"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <system_error>

#include <windows.h>

namespace zs::platform {

namespace {

using win::throw_last_error;
using win::throw_win32_error;

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  HANDLE get() const { return h_; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset(HANDLE h = nullptr) {
    if (h_ != nullptr) CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = nullptr;
};

class WindowsChild final : public ChildProcess {
 public:
  WindowsChild(HANDLE process, HANDLE job, HANDLE out_read)
      : process_(process), job_(job), out_read_(out_read) {}

  ~WindowsChild() override {
    out_read_.reset();
    if (WaitForSingleObject(process_.get(), 0) != WAIT_OBJECT_0) {
      TerminateProcess(process_.get(), 1);
      WaitForSingleObject(process_.get(), 2000);
    }
    // Closing the job's last handle also ends anything the child started.
  }

  std::size_t read(std::span<char> buffer) override {
    DWORD n = 0;
    const DWORD want = buffer.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(buffer.size());
    if (ReadFile(out_read_.get(), buffer.data(), want, &n, nullptr)) return n;
    if (GetLastError() == ERROR_BROKEN_PIPE) return 0;  // the child closed its output
    throw_last_error("ReadFile(child stdout)");
  }

  std::optional<std::size_t> read_for(std::span<char> buffer,
                                      std::chrono::milliseconds timeout) override {
    // Anonymous pipes have no timed read: look into the pipe in short steps instead.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      DWORD available = 0;
      if (!PeekNamedPipe(out_read_.get(), nullptr, 0, nullptr, &available, nullptr)) {
        if (GetLastError() == ERROR_BROKEN_PIPE) return 0;  // the child closed its output
        throw_last_error("PeekNamedPipe(child stdout)");
      }
      if (available > 0 || buffer.empty()) {
        const std::size_t want = available < buffer.size() ? available : buffer.size();
        return read(buffer.first(want));
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      const DWORD step = static_cast<DWORD>(left.count() < 10 ? left.count() : 10);
      // Wakes early when the child ends; an ended child whose output is still held open by
      // something it started would turn the wait into a spin, hence the Sleep.
      if (WaitForSingleObject(process_.get(), step) == WAIT_OBJECT_0) Sleep(step);
    }
  }

  void terminate() noexcept override {
    if (WaitForSingleObject(process_.get(), 0) != WAIT_OBJECT_0) TerminateProcess(process_.get(), 1);
  }

  std::optional<int> wait_for(std::chrono::milliseconds timeout) noexcept override {
    const auto ms = timeout.count() < 0 ? 0 : timeout.count();
    if (WaitForSingleObject(process_.get(), static_cast<DWORD>(ms > 0x7FFFFFFF ? 0x7FFFFFFF : ms)) !=
        WAIT_OBJECT_0) {
      return std::nullopt;
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(process_.get(), &code)) return -1;
    return static_cast<int>(code);
  }

 private:
  Handle process_;
  Handle job_;
  Handle out_read_;
};

}  // namespace

std::unique_ptr<ChildProcess> start_child_process(const std::filesystem::path& program,
                                                  const std::vector<std::string>& args,
                                                  ChildErrors errors) {
  const std::wstring path = program.wstring();
  const std::string name = win::narrow(program.filename().wstring());

  std::wstring command_line;
  win::append_quoted(command_line, path);
  for (const auto& a : args) win::append_quoted(command_line, win::widen(a));

  // Only the write end of the pipe and the null device are inheritable, and the handle list
  // below passes exactly those to the child.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_raw = nullptr;
  HANDLE write_raw = nullptr;
  if (!CreatePipe(&read_raw, &write_raw, &inheritable, 0)) throw_last_error("CreatePipe(" + name + ")");
  Handle out_read(read_raw);
  Handle out_write(write_raw);
  if (!SetHandleInformation(out_read.get(), HANDLE_FLAG_INHERIT, 0)) {
    throw_last_error("SetHandleInformation(" + name + ")");
  }
  Handle null_device(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inheritable, OPEN_EXISTING, 0, nullptr));
  if (null_device.get() == nullptr) throw_last_error("CreateFileW(NUL)");

  // The job kills the child when its last handle closes: when the server exits, however it ends.
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (job.get() == nullptr) throw_last_error("CreateJobObjectW(" + name + ")");
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    throw_last_error("SetInformationJobObject(" + name + ")");
  }

  SIZE_T attr_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
  const auto attr_storage = std::make_unique<std::byte[]>(attr_size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_storage.get());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size)) {
    throw_last_error("InitializeProcThreadAttributeList(" + name + ")");
  }
  HANDLE inherited[] = {out_write.get(), null_device.get()};
  const bool listed = UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                                sizeof inherited, nullptr, nullptr) != 0;
  if (!listed) {
    const DWORD err = GetLastError();
    DeleteProcThreadAttributeList(attrs);
    throw_win32_error("UpdateProcThreadAttribute(" + name + ")", err);
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  startup.StartupInfo.wShowWindow = SW_HIDE;
  startup.StartupInfo.hStdInput = null_device.get();
  startup.StartupInfo.hStdOutput = out_write.get();
  startup.StartupInfo.hStdError =
      errors == ChildErrors::with_output ? out_write.get() : null_device.get();
  startup.lpAttributeList = attrs;

  PROCESS_INFORMATION info{};
  // Suspended until it is in the job, so nothing it starts escapes the job.
  const DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT;
  const BOOL created = CreateProcessW(path.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags,
                                      nullptr, nullptr, &startup.StartupInfo, &info);
  const DWORD create_error = GetLastError();
  DeleteProcThreadAttributeList(attrs);
  if (!created) throw_win32_error("CreateProcessW(" + win::narrow(path) + ")", create_error);
  Handle process(info.hProcess);
  Handle thread(info.hThread);
  if (!AssignProcessToJobObject(job.get(), process.get())) {
    const DWORD err = GetLastError();
    TerminateProcess(process.get(), 1);
    throw_win32_error("AssignProcessToJobObject(" + name + ")", err);
  }
  ResumeThread(thread.get());
  // The child holds its own copy of the write end; ours must close so its exit ends the output.
  out_write.reset();

  return std::make_unique<WindowsChild>(process.release(), job.release(), out_read.release());
}

}  // namespace zs::platform
