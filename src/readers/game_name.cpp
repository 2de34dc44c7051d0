#include "readers/game_name.hpp"

#include "json/utf8.hpp"

#include "readers/unicode_case_tables.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <span>
#include <utility>
#include <vector>

namespace zs {

namespace {

namespace ut = unicode_tables;

// ---- UTF-8 ---------------------------------------------------------------------------------

// Values from here on stand for one byte that is not part of valid UTF-8 (RAW_BYTE + byte).
// They lie above every code point, so no table knows them: they have no case, are not white
// space, and are written back as the byte they came from.
constexpr char32_t RAW_BYTE = 0x110000;

// Decoded text: one value per character or raw byte.
using Text = std::vector<char32_t>;

// Decodes the character at text[i] and moves i past it; a byte that starts no valid sequence
// comes back as a raw byte.
char32_t decode_next(std::string_view text, std::size_t& i) {
  if (const auto c = utf8::decode(text, i)) return *c;
  return RAW_BYTE + static_cast<unsigned char>(text[i++]);
}

Text decode(std::string_view text) {
  Text out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) out.push_back(decode_next(text, i));
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < RAW_BYTE) {
    utf8::append(out, c);
  } else {
    out += static_cast<char>(c - RAW_BYTE);
  }
}

std::string encode(const Text& text) {
  std::string out;
  out.reserve(text.size());
  for (const char32_t c : text) append_utf8(out, c);
  return out;
}

// ---- Unicode properties and mappings -------------------------------------------------------

bool in_ranges(std::span<const ut::CodePointRange> table, char32_t c) {
  const auto it = std::upper_bound(table.begin(), table.end(), c,
                                   [](char32_t v, const ut::CodePointRange& r) { return v < r.first; });
  return it != table.begin() && c <= std::prev(it)->last;
}

bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_white_space(char32_t c) {
  if (c < 0x80) return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20);
  return in_ranges(ut::WHITE_SPACE, c);
}

// Upper-case, lower-case and title-case letters, and the few other characters that Unicode
// counts as cased (ª, º, the modifier letters ʰ and ᵃ, circled letters Ⓐ).
bool is_cased(char32_t c) {
  if (c < 0x80) return is_ascii_letter(c);
  return in_ranges(ut::CASED, c);
}

bool is_case_ignorable(char32_t c) { return in_ranges(ut::CASE_IGNORABLE, c); }

// Appends the full mapping of c in one of the two case tables; characters that the table does
// not name map to themselves.
void append_mapped(std::string& out, char32_t c, std::span<const ut::CaseRun> runs,
                   std::span<const ut::SpecialCase> special) {
  const auto run = std::upper_bound(runs.begin(), runs.end(), c,
                                    [](char32_t v, const ut::CaseRun& r) { return v < r.first; });
  if (run != runs.begin()) {
    const auto& r = *std::prev(run);
    if (c <= r.last && (c - r.first) % r.stride == 0) {
      append_utf8(out, static_cast<char32_t>(static_cast<std::int64_t>(c) + r.delta));
      return;
    }
  }
  const auto sp = std::lower_bound(special.begin(), special.end(), c,
                                   [](const ut::SpecialCase& s, char32_t v) { return s.code_point < v; });
  if (sp != special.end() && sp->code_point == c) {
    for (const char32_t m : sp->mapping) {
      if (m != 0) append_utf8(out, m);
    }
    return;
  }
  append_utf8(out, c);
}

constexpr char32_t CAPITAL_SIGMA = 0x03A3;
constexpr char32_t SMALL_SIGMA = 0x03C3;
constexpr char32_t FINAL_SIGMA = 0x03C2;

// A capital sigma ends a word when a cased character comes before it and none after it, looking
// past case-ignorable characters (apostrophes, combining marks) on both sides.
bool ends_word(const Text& text, std::size_t i) {
  std::size_t before = i;
  while (before > 0 && is_case_ignorable(text[before - 1])) --before;
  if (before == 0 || !is_cased(text[before - 1])) return false;
  std::size_t after = i + 1;
  while (after < text.size() && is_case_ignorable(text[after])) ++after;
  return after == text.size() || !is_cased(text[after]);
}

void append_lower(std::string& out, const Text& text, std::size_t i) {
  const char32_t c = text[i];
  if (c < 0x80) {
    out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  } else if (c == CAPITAL_SIGMA) {
    append_utf8(out, ends_word(text, i) ? FINAL_SIGMA : SMALL_SIGMA);
  } else {
    append_mapped(out, c, ut::LOWER_RUNS, ut::LOWER_SPECIAL);
  }
}

void append_title(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
  } else {
    append_mapped(out, c, ut::TITLE_RUNS, ut::TITLE_SPECIAL);
  }
}

// A character after a cased one is lower-cased, every other one title-cased. Characters without
// case have no mapping in the tables and stay as they are; the one after them starts a word.
std::string title_case(const Text& text) {
  std::string out;
  out.reserve(text.size() + 4);
  bool previous_is_cased = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (previous_is_cased) {
      append_lower(out, text, i);
    } else {
      append_title(out, text[i]);
    }
    previous_is_cased = is_cased(text[i]);
  }
  return out;
}

// ---- cleaning steps ------------------------------------------------------------------------
// The steps work on decoded characters, so a removal never joins stray bytes of broken UTF-8
// into a new character.

// Removes every ".exe", respecting case, in one pass: a ".exe" that a removal forms stays.
Text remove_exe(const Text& name) {
  constexpr std::u32string_view EXE = U".exe";
  Text out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    if (std::u32string_view(name.data() + i, name.size() - i).starts_with(EXE)) {
      i += EXE.size();
    } else {
      out.push_back(name[i++]);
    }
  }
  return out;
}

// Build and platform tags of engines and stores, and bare bitness digits.
constexpr std::array<std::string_view, 8> BUILD_TAGS = {
    "-Win64-Shipping", "-Win32-Shipping", "-Win64-Test", "-Win32-Test", "_x64", "_x86", "64", "32"};

// Graphics back-end and anti-cheat suffixes.
constexpr std::array<std::string_view, 7> RUNTIME_TAGS = {"_d3d11", "_d3d12", "_dx11", "_dx12",
                                                          "_vulkan", "_BE", "_EAC"};

char32_t ascii_lower(char32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

bool matches_ignoring_case(const Text& text, std::size_t pos, std::string_view tag) {
  if (text.size() - pos < tag.size()) return false;
  for (std::size_t k = 0; k < tag.size(); ++k) {
    if (ascii_lower(text[pos + k]) != ascii_lower(static_cast<unsigned char>(tag[k]))) return false;
  }
  return true;
}

// One left-to-right pass: at each position the first tag that begins there is dropped and the
// scan goes on after it; text that a removal joins is not looked at again. The tags are ASCII,
// so folding ASCII letters is all that ignoring case takes. No tag is a prefix of another one of
// its list, so at most one tag can match at a position and their order does not matter.
Text remove_tags(const Text& name, std::span<const std::string_view> tags) {
  Text out;
  out.reserve(name.size());
  std::size_t i = 0;
  while (i < name.size()) {
    const auto tag = std::find_if(tags.begin(), tags.end(),
                                  [&](std::string_view t) { return matches_ignoring_case(name, i, t); });
    if (tag != tags.end()) {
      i += tag->size();
    } else {
      out.push_back(name[i++]);
    }
  }
  return out;
}

void separators_to_spaces(Text& name) {
  std::replace(name.begin(), name.end(), U'_', U' ');
  std::replace(name.begin(), name.end(), U'-', U' ');
}

bool is_ascii_lower(char32_t c) { return c >= 'a' && c <= 'z'; }
bool is_ascii_upper_or_digit(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// CamelCase and Name2077 get a space between a lower-case ASCII letter and an upper-case ASCII
// letter or digit; a name that already has a space is left whole.
Text split_joined_words(Text name) {
  if (std::find(name.begin(), name.end(), U' ') != name.end()) return name;
  Text out;
  out.reserve(name.size() + 4);
  for (std::size_t i = 0; i < name.size(); ++i) {
    out.push_back(name[i]);
    if (i + 1 < name.size() && is_ascii_lower(name[i]) && is_ascii_upper_or_digit(name[i + 1])) {
      out.push_back(U' ');
    }
  }
  return out;
}

// Every run of white space becomes one space; white space at both ends goes.
Text collapse_white_space(const Text& name) {
  Text out;
  out.reserve(name.size());
  bool pending_space = false;
  for (const char32_t c : name) {
    if (is_white_space(c)) {
      pending_space = true;
      continue;
    }
    if (pending_space && !out.empty()) out.push_back(U' ');
    pending_space = false;
    out.push_back(c);
  }
  return out;
}

}  // namespace

std::string clean_game_name(std::string_view raw_name) {
  const Text without_exe = remove_exe(decode(raw_name));
  Text name = remove_tags(without_exe, BUILD_TAGS);
  name = remove_tags(name, RUNTIME_TAGS);
  separators_to_spaces(name);
  name = split_joined_words(std::move(name));
  name = collapse_white_space(name);
  if (name.empty()) return encode(without_exe);
  return title_case(name);
}

std::string unicode_lower(std::string_view text) {
  const auto decoded = decode(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < decoded.size(); ++i) append_lower(out, decoded, i);
  return out;
}

}  // namespace zs
