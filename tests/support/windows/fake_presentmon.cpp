// Stand-in PresentMon for the Windows tests, copied into a resource folder as PresentMon.exe.
// Each start appends a block to PresentMon.log beside the executable: "pid <id>", one
// "arg <text>" line per argument as the C runtime splits them, then "end". It then writes the
// v1-metrics header and 60 rounds of two frame rows, 50 ms apart (a game at 16.0 ms a frame and
// the compositor, which the server never follows), and stays for 60 s without output, as
// PresentMon does while nothing presents. Lines end in CR LF, as the C runtime writes text.
// With a file PresentMon.ending beside it, it instead writes that file's text to its error
// stream and exits with status 5 (a start refused for want of rights, when the text says
// "access denied").
#include "support/windows/fake_program.hpp"

#include <string>

int main() {
  using namespace zs::test::fake;
  std::string block = "pid " + std::to_string(GetCurrentProcessId()) + "\n";
  for (const auto& arg : arguments()) block += "arg " + arg + "\n";
  block += "end\n";
  append_file(own_folder() + L"PresentMon.log", block);

  const HANDLE ending = CreateFileW((own_folder() + L"PresentMon.ending").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (ending != INVALID_HANDLE_VALUE) {
    char text[512];
    DWORD n = 0;
    const BOOL got = ReadFile(ending, text, sizeof text, &n, nullptr);
    CloseHandle(ending);
    DWORD written = 0;
    if (got && n > 0) WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, n, &written, nullptr);
    return 5;
  }

  out_line("Application,ProcessID,SwapChainAddress,Runtime,SyncInterval,PresentFlags,AllowsTearing,"
           "PresentMode,msBetweenPresents,msBetweenDisplayChange,msInPresentAPI");
  for (int i = 0; i < 60; ++i) {
    out_line("FortniteClient-Win64-Shipping.exe,4242,0x1,DXGI,0,0,1,Hardware: Independent Flip,16.0,16.0,0.2");
    out_line("dwm.exe,88,0x2,DXGI,1,0,0,Composed: Flip,8.0,8.0,0.1");
    Sleep(50);
  }
  Sleep(60000);
  return 0;
}
