// What a tray shows of its TrayIconSpec, apart from any system: the menu as it looks at the
// moment it opens (texts and check states asked then), which item a click on the icon or a
// menu command runs, and the icon picture in the layout of an icon resource (a 32-bit
// bottom-up BGRA image followed by its 1-bit mask), which the Windows tray turns into its icon.
#pragma once

#include "common/rgb_image.hpp"
#include "platform/tray.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zs::platform {

// One menu line as it is shown now.
struct TrayMenuEntry {
  std::string text;
  bool enabled = true;
  bool is_check = false;
  bool checked = false;
  bool is_default = false;
  bool operator==(const TrayMenuEntry&) const = default;
};

// Every item's text and check state, asked now (each text function and check function once).
inline std::vector<TrayMenuEntry> tray_menu_entries(const std::vector<TrayMenuItem>& menu) {
  std::vector<TrayMenuEntry> entries;
  entries.reserve(menu.size());
  for (const TrayMenuItem& item : menu) {
    TrayMenuEntry entry;
    entry.text = tray_item_text(item);
    entry.enabled = item.enabled;
    entry.is_check = static_cast<bool>(item.checked);
    entry.checked = entry.is_check && item.checked();
    entry.is_default = item.is_default;
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Menu command ids: item i is i + 1, so that 0 stays "nothing chosen".
inline unsigned tray_command_id(std::size_t index) { return static_cast<unsigned>(index) + 1U; }

// The item a menu command runs: none when the id names no item, or an item that is disabled
// or has no action.
inline std::optional<std::size_t> tray_item_for_command(const std::vector<TrayMenuItem>& menu, unsigned id) {
  if (id == 0 || id > menu.size()) return std::nullopt;
  const std::size_t index = id - 1U;
  if (!menu[index].enabled || !menu[index].action) return std::nullopt;
  return index;
}

// The item that a click on the icon runs: the first default item, when it can be chosen.
inline std::optional<std::size_t> tray_default_item(const std::vector<TrayMenuItem>& menu) {
  for (std::size_t i = 0; i < menu.size(); ++i) {
    if (menu[i].is_default) return tray_item_for_command(menu, tray_command_id(i));
  }
  return std::nullopt;
}

// A text as a menu label: "&" marks the next letter as the item's key there, so a literal
// one is doubled.
inline std::string tray_menu_label(const std::string& text) {
  std::string label;
  label.reserve(text.size());
  for (char c : text) {
    if (c == '&') label += '&';
    label += c;
  }
  return label;
}

inline constexpr std::size_t TRAY_ICON_HEADER_SIZE = 40;  // BITMAPINFOHEADER

// The bytes of the 1-bit mask rows of an icon `width` pixels wide (rows padded to 4 bytes).
inline std::size_t tray_icon_mask_stride(int width) { return ((static_cast<std::size_t>(width) + 31U) / 32U) * 4U; }

// The picture as an icon resource image: a BITMAPINFOHEADER (40 bytes, height counted twice
// for image and mask, 32 bits per pixel, uncompressed), then the rows from the bottom up with
// four bytes per pixel (blue, green, red, alpha 255: opaque), then the mask rows from the
// bottom up, all 0 (no pixel is transparent). Little-endian throughout. Throws
// std::runtime_error when the picture's size does not match its pixels.
inline std::vector<std::uint8_t> tray_icon_resource(const RgbImage& image) {
  const bool sized = image.width > 0 && image.height > 0 && image.width <= 256 && image.height <= 256;
  if (!sized || image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 3U) {
    throw std::runtime_error("the tray icon picture has no valid size (" + std::to_string(image.width) + " x " +
                             std::to_string(image.height) + ", " + std::to_string(image.pixels.size()) + " bytes)");
  }
  const auto w = static_cast<std::size_t>(image.width);
  const auto h = static_cast<std::size_t>(image.height);
  const std::size_t colour_size = w * h * 4U;
  const std::size_t mask_size = tray_icon_mask_stride(image.width) * h;
  std::vector<std::uint8_t> out(TRAY_ICON_HEADER_SIZE + colour_size + mask_size, 0);

  auto put32 = [&out](std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8U * i));
  };
  auto put16 = [&out](std::size_t at, std::uint16_t v) {
    out[at] = static_cast<std::uint8_t>(v);
    out[at + 1] = static_cast<std::uint8_t>(v >> 8U);
  };
  put32(0, static_cast<std::uint32_t>(TRAY_ICON_HEADER_SIZE));  // biSize
  put32(4, static_cast<std::uint32_t>(w));                      // biWidth
  put32(8, static_cast<std::uint32_t>(h * 2U));                 // biHeight: image and mask
  put16(12, 1);                                                 // biPlanes
  put16(14, 32);                                                // biBitCount
  put32(16, 0);                                                 // biCompression: BI_RGB
  put32(20, static_cast<std::uint32_t>(colour_size + mask_size));  // biSizeImage

  for (std::size_t y = 0; y < h; ++y) {
    const std::uint8_t* src = image.pixels.data() + y * w * 3U;
    std::uint8_t* dst = out.data() + TRAY_ICON_HEADER_SIZE + (h - 1U - y) * w * 4U;
    for (std::size_t x = 0; x < w; ++x) {
      dst[x * 4U + 0] = src[x * 3U + 2];
      dst[x * 4U + 1] = src[x * 3U + 1];
      dst[x * 4U + 2] = src[x * 3U + 0];
      dst[x * 4U + 3] = 255;
    }
  }
  return out;
}

}  // namespace zs::platform
