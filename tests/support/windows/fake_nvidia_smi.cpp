// Stand-in nvidia-smi for the Windows tests, copied into a folder on the search path as
// nvidia-smi.exe. Each run appends its arguments to nvidia-smi.log beside the executable (one
// "arg <text>" line each, then "end") and answers the GPU query with two GPUs in CSV, CR LF
// line ends, exit status 0.
#include "support/windows/fake_program.hpp"

#include <string>

int main() {
  using namespace zs::test::fake;
  std::string block;
  for (const auto& arg : arguments()) block += "arg " + arg + "\n";
  block += "end\n";
  append_file(own_folder() + L"nvidia-smi.log", block);

  out_line("0, NVIDIA GeForce RTX 4080, 35, 512, 16376, 55, 915, 120.52, 40");
  out_line("1, NVIDIA GeForce GT 1030, 3, 100, 2048, 41, 139, [N/A], [N/A]");
  return 0;
}
