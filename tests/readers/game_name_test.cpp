#include "readers/game_name.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace zs {
namespace {

struct NameCase {
  std::string_view raw;
  std::string_view cleaned;
};

// Non-ASCII expectations were checked against Python's str.title() and str.lower(), which the
// Unicode tables copy.
constexpr NameCase NAME_CASES[] = {
    // Typical executables.
    {"FortniteClient-Win64-Shipping.exe", "Fortnite Client"},
    {"Cyberpunk2077.exe", "Cyberpunk 2077"},
    {"HogwartsLegacy.exe", "Hogwarts Legacy"},
    {"eldenring.exe", "Eldenring"},
    {"bg3_dx11.exe", "Bg 3"},
    {"GTA5.exe", "Gta5"},
    {"r5apex.exe", "R 5Apex"},
    {"back4blood.exe", "Back 4Blood"},
    {"SkyrimSE.exe", "Skyrim Se"},
    {"League of Legends.exe", "League Of Legends"},
    {"My_GameName.exe", "My Gamename"},
    {"MyGame_x64_EAC.exe", "My Game"},
    {"SuperGame_Vulkan.exe", "Super Game"},
    {"Win32Game.exe", "Win Game"},
    {"Game-Win64.exe", "Game Win"},
    {"game_best.exe", "Gamest"},
    {"Baldur's Gate 3.exe", "Baldur'S Gate 3"},
    {"Minecraft.Windows.exe", "Minecraft.Windows"},
    {"Game.EXE", "Game.Exe"},
    {"game.exe.bak", "Game.Bak"},
    {"6_x644.exe", "64"},
    {"32.exe", "32"},
    {"_.exe", "_"},
    {".exe", ""},
    // Tags in any case mix, digit pairs inside numbers, hyphens that prevent the split.
    {"FORTNITECLIENT-WIN64-SHIPPING.exe", "Fortniteclient"},
    {"Game2032.exe", "Game 20"},
    {"Dead-IslandTwo.exe", "Dead Islandtwo"},
    // Nothing but removable parts: the raw name without ".exe", untrimmed, case kept.
    {"", ""},
    {" _-64_X86 .exe", " _-64_X86 "},
    {"-WIN64-TEST_D3D12.exe", "-WIN64-TEST_D3D12"},
    // White space: runs inside and before the extension, and non-ASCII white space.
    {"  spaced   name  .exe", "Spaced Name"},
    {"Big\u3000Adventure\u00A0Two.exe", "Big Adventure Two"},
    {"\u3000\u00A0Tokyo\u2003\tDrift\u3000.exe", "Tokyo Drift"},
    // Non-ASCII letters are title-cased with the full mappings but never split.
    {"\u00C9picGame.exe", "\u00C9pic Game"},                // ÉpicGame -> Épic Game
    {"stra\u00DFe.exe", "Stra\u00DFe"},                     // straße -> Straße
    {"\u00DFgame", "Ssgame"},                               // ß starting a word -> Ss
    {"\uFB00_game.exe", "Ff Game"},                         // ligature ﬀ -> Ff
    {"\u01C6ungla.exe", "\u01C5ungla"},                     // ǆ -> the title-case letter ǅ
    {"\u0149 test", "\u02BCN Test"},                        // ŉ -> ʼN
    {"\u01F0ump.exe", "J\u030Cump"},                        // ǰ -> J + combining caron
    {"\u039F\u0394\u039F\u03A3.exe", "\u039F\u03B4\u03BF\u03C2"},  // ΟΔΟΣ -> Οδος, final sigma
    {"\u30B2\u30FC\u30E0Game.exe", "\u30B2\u30FC\u30E0Game"},      // no case, no ASCII lower letter
    {"\u24D0bc def", "\u24B6bc Def"},                       // circled ⓐ is cased
};

TEST(game_name, cleaned_names) {
  for (const auto& c : NAME_CASES) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(clean_game_name(c.raw), c.cleaned);
  }
}

TEST(game_name, broken_utf8_bytes_pass_through) {
  // A stray byte has no case and is kept; removing "64" does not glue \xC3 and \xBF into ÿ.
  EXPECT_EQ(clean_game_name("\xC3" "64\xBF" "game.exe"), "\xC3\xBF" "Game");
  EXPECT_EQ(unicode_lower("A\xFF\xC3"), "a\xFF\xC3");
}

TEST(game_name, unicode_lower_full_mappings) {
  constexpr NameCase LOWER_CASES[] = {
      {"Fortnite Client", "fortnite client"},
      {"\u00C9PIC STRA\u00DFE \u1E9E", "\u00E9pic stra\u00DFe \u00DF"},  // ÉPIC STRAßE ẞ
      {"\u0130stanbul", "i\u0307stanbul"},                             // İ -> i + combining dot
      {"\u039F\u0394\u039F\u03A3 \u03A3\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2 \u03C3\u03BF\u03C2"},
      {"\u01C5", "\u01C6"},                                            // ǅ -> ǆ
      {"\U00010400", "\U00010428"},                                    // Deseret, four bytes
      {"\uFF21\uFF22", "\uFF41\uFF42"},                                // full-width AB
  };
  for (const auto& c : LOWER_CASES) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(unicode_lower(c.raw), c.cleaned);
  }
}

}  // namespace
}  // namespace zs
