// The layout of the settings file config.json: the whole value on one line, ", " between
// members and items, ": " between a key and its value, no trailing line break, pure ASCII.
#pragma once

#include "json/json.hpp"

#include <string>

namespace zs::json {

// Keys in the object's own (insertion) order; {} and [] for empty containers. Strings and keys
// escaped as in json/indented_ascii.hpp (every non-ASCII character as \uXXXX, a surrogate pair
// beyond U+FFFF); numbers, booleans and null as in the wire form.
// (Written by the same ASCII writer as the indented form, in json/indented_ascii.cpp.)
std::string to_settings_text(const Json& value);

}  // namespace zs::json
