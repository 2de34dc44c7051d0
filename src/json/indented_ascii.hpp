// The layout of the custom names file: pure ASCII, one member per line indented by four spaces
// per level, "key": value with one space after the colon, no line break after the last brace.
#pragma once

#include "json/json.hpp"

#include <string>
#include <string_view>

namespace zs::json {

// {} and [] for empty containers; every character outside ASCII as \uXXXX (a surrogate pair
// beyond U+FFFF), control characters and DEL as \u00XX unless they have a short escape, bytes
// that are not valid UTF-8 as \ufffd. Reals as in the wire form.
std::string to_indented_ascii(const Json& value);

// Appends `text` as a quoted ASCII JSON string with the escapes above.
void append_ascii_string(std::string& out, std::string_view text);

}  // namespace zs::json
