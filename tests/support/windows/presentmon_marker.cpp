// Stands in for PresentMon.exe where a test needs to know that the server found and started
// the PresentMon of its resource folder: writes its own command line (UTF-8) to
// presentmon_started.txt beside itself, then a CSV header and a row every 0.5 s on its standard
// output until that is closed or 30 s have passed.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8(const std::wstring& w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

int main() {
  std::wstring self(MAX_PATH, L'\0');
  const DWORD len = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  self.resize(len);
  const std::wstring folder = self.substr(0, self.find_last_of(L"\\/") + 1);
  const std::string line = utf8(GetCommandLineW()) + "\r\n";
  HANDLE file = CreateFileW((folder + L"presentmon_started.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 2;
  DWORD written = 0;
  WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(file);

  if (std::printf("Application,ProcessID,SwapChainAddress,Runtime,SyncInterval,PresentFlags,"
                  "AllowsTearing,PresentMode,TimeInSeconds,msBetweenPresents\n") < 0 ||
      std::fflush(stdout) != 0) {
    return 0;
  }
  for (int i = 0; i < 60; ++i) {
    Sleep(500);
    if (std::printf("marker.exe,4242,0x0,DXGI,0,0,0,Hardware: Independent Flip,%d.5,6.94\n", i) < 0 ||
        std::fflush(stdout) != 0) {
      return 0;
    }
  }
  return 0;
}
