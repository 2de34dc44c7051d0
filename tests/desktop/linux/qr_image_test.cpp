#include "desktop/qr_image.hpp"

#include "platform/child_process.hpp"
#include "platform/program_search.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wpedantic"
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace zs::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kTypical = "http://192.168.1.20:8000/connect?ip=192.168.1.20&port=8000";

std::vector<std::uint8_t> bytes_of(std::string_view s) {
  return {s.begin(), s.end()};
}

// A decoded picture: width, height and one grey byte per pixel.
struct Grey {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
  std::uint8_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

Grey decode(const std::vector<std::uint8_t>& png) {
  int w = 0, h = 0, channels = 0;
  std::unique_ptr<stbi_uc, void (*)(void*)> data(
      stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &w, &h, &channels, 1), stbi_image_free);
  if (!data) throw std::runtime_error("not a PNG");
  Grey g{w, h, {}};
  g.pixels.assign(data.get(), data.get() + static_cast<std::size_t>(w) * h);
  return g;
}







TEST(qr_image, a_real_decoder_reads_the_exact_text) {
  const auto zbarimg = platform::find_program("zbarimg");
  if (!zbarimg) GTEST_SKIP() << "zbarimg (zbar-tools) is not installed";
  std::string dir = (fs::temp_directory_path() / "zs-qr-XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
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
