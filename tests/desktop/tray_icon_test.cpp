#include "desktop/tray_icon.hpp"

#include "platform/font_files.hpp"

#include "support/cannot_run.hpp"
#include "support/files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <stdlib.h>

namespace zs::desktop {
namespace {

namespace fs = std::filesystem;

// Takes three consecutive bytes as one colour. No bounds are checked here, so x and y must lie
// inside the image.
Rgb pixel(const RgbImage& image, int x, int y) {
  const std::uint8_t* p = image.at(x, y);
  return {p[0], p[1], p[2]};
}

// Also true for an image without pixels, so the loop over unusable fonts asserts the 64x64 size
// before it calls this.
bool all_of_colour(const RgbImage& image, Rgb c) {
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      if (!(pixel(image, x, y) == c)) return false;
    }
  }
  return true;
}

// A file that cannot be opened gives an empty vector rather than an error, because the iterators
// of a failed stream are equal at once.
std::vector<std::uint8_t> read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// DejaVu Sans Bold, the default face, from the system's font folders.
std::vector<std::uint8_t> dejavu_bold() {
  // An empty result means the font was not found or not readable; callers then skip the test or
  // leave out the case built from it.
  const auto path = find_font_file(platform::font_folders(), "DejaVuSans-Bold.ttf");
  return path ? read_all(*path) : std::vector<std::uint8_t>{};
}


// Each axis centres the box in 64 pixels and rounds down, and y is then raised by 4. First row: x
// = (64 - 42) / 2 = 11 and y = (64 - 22) / 2 - 4 = 17. The negative rows tell floor from
// truncation, which would give -1 instead of -2 for -1.5.
TEST(tray_icon, origin_follows_the_box) {
  struct Case {
    TextBox box;
    TextOrigin origin;
  };
  const std::vector<Case> cases = {
      {{0, 7, 42, 29}, {11, 17}},    // width 42, height 22
      {{0, 6, 42, 29}, {11, 16}},    // height 23: (64 - 23) / 2 = 20.5 -> 20
      {{2, 6, 44, 29}, {11, 16}},    // the box's own offsets are not subtracted
      {{0, 0, 12, 11}, {26, 22}},    // a small bitmap face
      {{1, 5, 44, 30}, {10, 15}},    // width 43: 10.5 -> 10
      {{0, 0, 66, 35}, {-1, 10}},    // wider than the icon: floor(-1) = -1
      {{0, 0, 67, 71}, {-2, -8}},    // floor(-1.5) = -2, floor(-3.5) - 4 = -8
      {{0, 0, 0, 0}, {32, 28}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tray_text_origin(c.box), c.origin) << c.box.left << "," << c.box.top << "," << c.box.right << ","
                                                 << c.box.bottom;
  }
}

// Without a usable font the picture is a full 64x64 square in the text colour. No font, garbage
// bytes, an empty file and a truncated font must all end there without an exception.
TEST(tray_icon, plain_picture_without_a_usable_font) {
  const std::vector<std::uint8_t> garbage(5000, 0x41);
  std::vector<std::vector<std::uint8_t>> fonts = {garbage, {}};
  // A real font cut short: its table directory points past the end.
  const auto dejavu = dejavu_bold();
  if (!dejavu.empty()) fonts.emplace_back(dejavu.begin(), dejavu.begin() + 4000);
  // The pointers are taken after the last emplace_back; growing the vector later could leave them
  // dangling.
  for (const auto* bytes : std::vector<const std::vector<std::uint8_t>*>{nullptr, &fonts[0], &fonts[1]}) {
    const RgbImage image = draw_tray_icon(bytes);
    ASSERT_EQ(image.width, 64);
    ASSERT_EQ(image.height, 64);
    ASSERT_EQ(image.pixels.size(), 64U * 64U * 3U);
    EXPECT_TRUE(all_of_colour(image, TRAY_TEXT));
  }
  // The third entry exists only when the real font was found and cut short above.
  if (fonts.size() > 2) {
    EXPECT_EQ(measure_tray_text(fonts[2]), std::nullopt);
    EXPECT_TRUE(all_of_colour(draw_tray_icon(&fonts[2]), TRAY_TEXT));
  }
}

TEST(tray_icon, monogram_with_glow_in_three_colours) {
  const auto font = dejavu_bold();
  if (font.empty()) ZS_CANNOT_RUN("DejaVuSans-Bold.ttf (fonts-dejavu-core) is not installed");
  const RgbImage image = draw_tray_icon(&font);
  ASSERT_EQ(image.width, 64);
  ASSERT_EQ(image.height, 64);
  for (const auto& [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {63, 0}, {0, 63}, {63, 63}}) {
    EXPECT_EQ(pixel(image, x, y), TRAY_BACKGROUND) << x << "," << y;
  }
  // Nothing is blended: every pixel is one of the three colours.
  std::set<std::pair<int, int>> text, glow;
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      const Rgb c = pixel(image, x, y);
      if (c == TRAY_TEXT) {
        text.insert({x, y});
      } else if (c == TRAY_GLOW) {
        glow.insert({x, y});
      } else {
        ASSERT_EQ(c, TRAY_BACKGROUND) << x << "," << y;
      }
    }
  }
  EXPECT_GT(text.size(), 200U);
  EXPECT_GT(glow.size(), 100U);
  // The glow is the text moved by 1 to 3 pixels along either axis, where the text itself is not.
  std::set<std::pair<int, int>> expected_glow;
  for (const auto& [x, y] : text) {
    for (int d = 1; d <= 3; ++d) {
      for (const auto& [gx, gy] : {std::pair{x - d, y}, std::pair{x + d, y}, std::pair{x, y - d}, std::pair{x, y + d}}) {
        if (gx >= 0 && gx < 64 && gy >= 0 && gy < 64 && !text.count({gx, gy})) expected_glow.insert({gx, gy});
      }
    }
  }
  EXPECT_EQ(glow, expected_glow);
}

TEST(tray_icon, text_sits_where_its_box_says) {
  const auto font = dejavu_bold();
  if (font.empty()) ZS_CANNOT_RUN("DejaVuSans-Bold.ttf (fonts-dejavu-core) is not installed");
  const auto box = measure_tray_text(font);
  ASSERT_TRUE(box.has_value());
  // DejaVu Sans Bold at 32 px: the box begins below the ascender line and is about 47 x 24.
  EXPECT_GT(box->top, 0);
  EXPECT_NEAR(box->right - box->left, 47, 3);
  EXPECT_NEAR(box->bottom - box->top, 24, 2);
  const TextOrigin o = tray_text_origin(*box);
  const RgbImage image = draw_tray_icon(&font);
  int left = 64, top = 64, right = -1, bottom = -1;
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      if (!(pixel(image, x, y) == TRAY_TEXT)) continue;
      left = std::min(left, x);
      top = std::min(top, y);
      right = std::max(right, x + 1);
      bottom = std::max(bottom, y + 1);
    }
  }
  // The painted pixels fill the box placed at the origin, give or take the half-covered edge.
  EXPECT_GE(left, o.x + box->left);
  EXPECT_LE(left, o.x + box->left + 1);
  EXPECT_GE(top, o.y + box->top);
  EXPECT_LE(top, o.y + box->top + 1);
  EXPECT_LE(right, o.x + box->right);
  EXPECT_GE(right, o.x + box->right - 1);
  EXPECT_LE(bottom, o.y + box->bottom);
  EXPECT_GE(bottom, o.y + box->bottom - 1);
}

TEST(tray_icon, font_found_by_file_name_in_subfolders) {
  test::TempDir a, b;
  const std::vector<std::uint8_t> junk = {1, 2, 3};
  fs::create_directories(a.path() / "x" / "arial.ttf");  // a folder of that name: passed over
  const fs::path deep = a.write("x/y/z/ARIAL.TTF", junk);
  b.write("arial.ttf", junk);
  EXPECT_EQ(find_font_file({a.path(), b.path()}, "arial.ttf"), deep);  // first folder first
  EXPECT_EQ(find_font_file({b.path(), a.path()}, "arial.ttf"), b.path() / "arial.ttf");
  EXPECT_EQ(find_font_file({a.path(), b.path()}, "arialbd.ttf"), std::nullopt);
  EXPECT_EQ(find_font_file({a.path() / "missing"}, "arial.ttf"), std::nullopt);
}

TEST(tray_icon, font_that_cannot_be_loaded_gives_way_to_the_next) {
  const auto font = dejavu_bold();
  if (font.empty()) ZS_CANNOT_RUN("DejaVuSans-Bold.ttf (fonts-dejavu-core) is not installed");
  test::TempDir dir;
  EXPECT_EQ(load_tray_font({dir.path()}), std::nullopt);
  dir.write("fonts/DejaVuSans-Bold.ttf", font);
  auto chosen = load_tray_font({dir.path()});
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(chosen->size(), font.size());
  // "arial.ttf" is taken before the default face, and a damaged "arialbd.ttf" is passed over.
  std::vector<std::uint8_t> regular = font;
  regular.push_back(0);  // still a font; told apart by its size
  dir.write("arial.ttf", regular);
  dir.write("arialbd.ttf", std::vector<std::uint8_t>(font.begin(), font.begin() + 2000));
  chosen = load_tray_font({dir.path()});
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(chosen->size(), regular.size());
  // A good "arialbd.ttf" comes first of all.
  std::vector<std::uint8_t> bold = font;
  bold.insert(bold.end(), {0, 0});
  dir.write("arialbd.ttf", bold);
  chosen = load_tray_font({dir.path()});
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(chosen->size(), bold.size());
}

TEST(tray_icon, system_icon_is_drawn_when_a_font_exists) {
  if (!load_tray_font(platform::font_folders())) ZS_CANNOT_RUN("no tray font on this machine (fonts-dejavu-core)");
  const RgbImage image = create_tray_icon();
  EXPECT_EQ(pixel(image, 0, 0), TRAY_BACKGROUND);
  EXPECT_FALSE(all_of_colour(image, TRAY_TEXT));
}

}  // namespace
}  // namespace zs::desktop
