// UTF-8 decoding and encoding shared by the writers and the readers.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zs::utf8 {

// Decodes the sequence that starts at text[i]. On success returns the code point and moves i
// past the sequence; a byte that starts no valid sequence (bad lead or continuation bytes, a
// cut-off, overlong form, surrogate or value above U+10FFFF) gives none and leaves i alone.
std::optional<char32_t> decode(std::string_view text, std::size_t& i) noexcept;

// Appends the UTF-8 form of a code point (up to U+10FFFF).
void append(std::string& out, char32_t cp);

// The number of characters (code points) in `text`; a byte that starts no valid sequence
// counts as one.
std::size_t count_characters(std::string_view text) noexcept;

}  // namespace zs::utf8
