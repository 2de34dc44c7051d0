#include "desktop/png_encode.hpp"

#include <limits>
#include <stdexcept>

// The PNG writer is compiled into this file alone, with its functions kept private to it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#include <stb_image_write.h>
#pragma GCC diagnostic pop

namespace zs::desktop {

namespace {

void append_bytes(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(context);
  const auto* p = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), p, p + size);
}

}  // namespace

std::vector<std::uint8_t> encode_png(int width, int height, int channels,
                                     std::span<const std::uint8_t> pixels) {
  if (width <= 0 || height <= 0 || (channels != 1 && channels != 3)) {
    throw std::invalid_argument("PNG: bad picture size or channel count");
  }
  // stb takes the row length as an int.
  if (width > std::numeric_limits<int>::max() / channels) throw std::invalid_argument("PNG: picture too wide");
  const std::size_t expected =
      static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * static_cast<std::size_t>(channels);
  if (pixels.size() != expected) throw std::invalid_argument("PNG: pixel count does not match the size");
  std::vector<std::uint8_t> out;
  const int ok = stbi_write_png_to_func(append_bytes, &out, width, height, channels, pixels.data(), width * channels);
  if (ok == 0 || out.empty()) throw std::runtime_error("PNG encoding failed");
  return out;
}

}  // namespace zs::desktop
