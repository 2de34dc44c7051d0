/*
 * Writes the panel's QR pictures as PNG files into a temporary directory and has zbarimg, run as a
 * child process, read them. Each text must come back exactly, followed by the newline that zbarimg
 * adds.
 */
#include "desktop/qr_image.hpp"

#include "platform/child_process.hpp"
#include "platform/program_search.hpp"
#include "support/cannot_run.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace zs::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kTypical = "http://192.168.1.20:8000/connect?ip=192.168.1.20&port=8000";

TEST(qr_image, a_real_decoder_reads_the_exact_text) {
  const auto zbarimg = platform::find_program("zbarimg");
  if (!zbarimg) ZS_CANNOT_RUN("zbarimg (zbar-tools) is not installed");
  std::string dir = (fs::temp_directory_path() / "zs-qr-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so the path has to be a writable string.
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  // Removes the directory however the test body is left. The error_code form keeps the destructor
  // from throwing.
  struct Cleanup {
    std::string dir;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } cleanup{dir};
  const std::array<std::string, 3> texts = {kTypical, qr_target_address("127.0.0.1", "8000"),
                                            qr_target_address("10.200.30.4", "65535")};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const fs::path file = fs::path(dir) / ("qr" + std::to_string(i) + ".png");
    {
      // The inner block closes the stream, so the whole picture is on disk before zbarimg opens
      // it.
      const auto png = qr_png(texts[i]);
      std::ofstream out(file, std::ios::binary);
      out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    }
    auto child = platform::start_child_process(*zbarimg, {"--nodbus", "--raw", "-q", file.string()});
    std::string output;
    std::array<char, 4096> buf{};
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto n = child->read_for(buf, 1s);
      // No value is a second without output; zero is the end of it.
      if (!n) continue;
      if (*n == 0) break;
      output.append(buf.data(), *n);
    }
    EXPECT_EQ(child->wait_for(5s), 0);
    EXPECT_EQ(output, texts[i] + "\n");
  }
}

}  // namespace
}  // namespace zs::desktop
