/*
 * Checks how menu items become the entries a tray menu shows, how a picked command finds its item
 * again, and how a picture becomes icon bytes. Entries are built afresh on each call. Command ids
 * are positions plus one, so an id fits only the menu order it was made from. The icon tests work
 * out the expected layout from the picture's size.
 */
#include "platform/tray_view.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zs::platform {
namespace {

// The action does nothing; only whether one is set matters here, since an item without an action
// cannot be chosen even when enabled.
TrayMenuItem item(std::string text, bool enabled, bool with_action, bool is_default = false) {
  TrayMenuItem i;
  i.text = std::move(text);
  i.enabled = enabled;
  i.is_default = is_default;
  if (with_action) i.action = [](TrayControl&) {};
  return i;
}

TEST(tray_view, entries_ask_texts_and_check_states_each_time) {
  int text_asks = 0;
  int check_asks = 0;
  bool on = false;
  std::vector<TrayMenuItem> menu;
  TrayMenuItem status;
  status.text = "ignored when a function is set";
  status.text_function = [&] { return "status " + std::to_string(++text_asks); };
  status.enabled = false;
  // The copy in the menu still counts into the locals, since its function holds references to
  // them.
  menu.push_back(status);
  menu.push_back(item("Open & see", true, true, true));
  TrayMenuItem check = item("Start", true, true);
  check.checked = [&] {
    ++check_asks;
    return on;
  };
  menu.push_back(check);

  const std::vector<TrayMenuEntry> first = tray_menu_entries(menu);
  const std::vector<TrayMenuEntry> expected_first = {
      {"status 1", false, false, false, false},
      {"Open & see", true, false, false, true},
      {"Start", true, true, false, false},
  };
  EXPECT_EQ(first, expected_first);
  on = true;
  const std::vector<TrayMenuEntry> second = tray_menu_entries(menu);
  EXPECT_EQ(second[0].text, "status 2");
  EXPECT_TRUE(second[2].checked) << "the check state is asked again, not remembered";
  EXPECT_EQ(text_asks, 2);
  EXPECT_EQ(check_asks, 2);
}

TEST(tray_view, commands_name_only_items_that_can_be_chosen) {
  const std::vector<TrayMenuItem> menu = {
      item("status", false, false),   // id 1
      item("line", false, true),      // id 2: an action, but disabled
      item("open", true, true, true), // id 3
      item("no action", true, false), // id 4
      item("quit", true, true),       // id 5
  };
  struct Case {
    unsigned id;
    std::optional<std::size_t> index;
  };
  // Ids start at 1, so 3 gives index 2 and 5 gives index 4; 0 and ids past the end name no item.
  const std::vector<Case> cases = {{0, std::nullopt}, {1, std::nullopt}, {2, std::nullopt}, {3, 2},
                                   {4, std::nullopt}, {5, 4},            {6, std::nullopt}, {0xFFFFU, std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(tray_item_for_command(menu, c.id), c.index) << c.id;
  for (std::size_t i = 0; i < menu.size(); ++i) EXPECT_EQ(tray_command_id(i), i + 1);
}

TEST(tray_view, default_item_is_the_first_marked_one_when_it_can_be_chosen) {
  struct Case {
    std::vector<TrayMenuItem> menu;
    std::optional<std::size_t> index;
  };
  // Only the first marked item counts: b wins over c in the first menu, but a marked item that is
  // disabled gives nothing, with no fallback to b.
  const std::vector<Case> cases = {
      {{item("a", true, true), item("b", true, true, true), item("c", true, true, true)}, 1},
      {{item("a", true, true), item("b", true, true)}, std::nullopt},
      {{item("a", false, true, true), item("b", true, true, true)}, std::nullopt},  // disabled default
      {{item("a", true, false, true)}, std::nullopt},                              // without an action
      {{}, std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(tray_default_item(cases[i].menu), cases[i].index) << i;
}

// Windows menus take a single & as the mark of an access key, so each one is doubled; other bytes,
// UTF-8 included, pass unchanged.
TEST(tray_view, menu_labels_keep_ampersands_literal) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Quit", "Quit"}, {"A & B", "A && B"}, {"&&", "&&&&"}, {"", ""}, {"Iniciar com Windows", "Iniciar com Windows"},
      {"\xe2\x94\x80\xe2\x94\x80", "\xe2\x94\x80\xe2\x94\x80"}};
  for (const auto& [text, label] : cases) EXPECT_EQ(tray_menu_label(text), label) << text;
}

// Reads four bytes, lowest first. The caller must make sure at + 3 is inside b, as the size
// assertion below does before the header is read.
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8U |
         static_cast<std::uint32_t>(b[at + 2]) << 16U | static_cast<std::uint32_t>(b[at + 3]) << 24U;
}

TEST(tray_view, icon_resource_is_bottom_up_opaque_bgra_with_an_empty_mask) {
  // Every pixel distinct, so a swapped channel, a flipped row or a shifted column shows.
  struct Size {
    int w, h;
  };
  for (const Size size : {Size{64, 64}, Size{3, 2}, Size{33, 5}}) {
    RgbImage image(size.w, size.h, 0, 0, 0);
    for (int y = 0; y < size.h; ++y) {
      for (int x = 0; x < size.w; ++x) {
        std::uint8_t* p = image.at(x, y);
        p[0] = static_cast<std::uint8_t>(x * 3 + 1);
        // At y = 63 this is 317, stored as 61; rows still differ, because 5 shares no factor with
        // 256.
        p[1] = static_cast<std::uint8_t>(y * 5 + 2);
        p[2] = static_cast<std::uint8_t>(x + y * 7);
      }
    }
    const std::vector<std::uint8_t> r = tray_icon_resource(image);
    const auto w = static_cast<std::size_t>(size.w);
    const auto h = static_cast<std::size_t>(size.h);
    // Mask rows hold one bit per pixel, padded to 4 bytes: width 33 gives 64 / 32 * 4 = 8, width 3
    // gives 4.
    const std::size_t stride = ((w + 31) / 32) * 4;
    ASSERT_EQ(r.size(), 40 + w * h * 4 + stride * h) << size.w;
    EXPECT_EQ(le32(r, 0), 40U);
    EXPECT_EQ(le32(r, 4), w);
    EXPECT_EQ(le32(r, 8), h * 2) << "the height counts image and mask";
    EXPECT_EQ(r[12] | r[13] << 8, 1);   // planes
    EXPECT_EQ(r[14] | r[15] << 8, 32);  // bits per pixel
    EXPECT_EQ(le32(r, 16), 0U);         // uncompressed
    EXPECT_EQ(le32(r, 20), w * h * 4 + stride * h);
    for (std::size_t at = 24; at < 40; ++at) EXPECT_EQ(r[at], 0) << at;
    for (int y = 0; y < size.h; ++y) {
      for (int x = 0; x < size.w; ++x) {
        const std::uint8_t* p = image.at(x, y);
        // The last picture row comes first: in the 3 by 2 picture, pixel (0,1) sits at 40 and
        // (0,0) at 40 + 3 * 4 = 52.
        const std::size_t at = 40 + ((h - 1 - static_cast<std::size_t>(y)) * w + static_cast<std::size_t>(x)) * 4;
        ASSERT_EQ(r[at + 0], p[2]) << x << "," << y;
        ASSERT_EQ(r[at + 1], p[1]) << x << "," << y;
        ASSERT_EQ(r[at + 2], p[0]) << x << "," << y;
        ASSERT_EQ(r[at + 3], 255) << x << "," << y;
      }
    }
    for (std::size_t at = 40 + w * h * 4; at < r.size(); ++at) ASSERT_EQ(r[at], 0) << "mask byte " << at;
  }
}

TEST(tray_view, icon_resource_refuses_pictures_without_a_valid_size) {
  RgbImage short_pixels(4, 4, 1, 2, 3);
  // One element fewer than 4 by 4 pixels need, so size and data disagree.
  short_pixels.pixels.pop_back();
  RgbImage too_wide(300, 1, 1, 2, 3);
  for (const RgbImage& image : {RgbImage{}, short_pixels, too_wide}) {
    EXPECT_THROW((void)tray_icon_resource(image), std::runtime_error) << image.width;
  }
}

}  // namespace
}  // namespace zs::platform
