// JSON values of the system and the compact wire form that clients receive.
// Objects keep their insertion order; integers and reals stay distinct (0 vs 36.0).
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zs {

using Json = nlohmann::ordered_json;

namespace json {

// Compact text: no spaces, UTF-8 passed through, every control character escaped (\n, \t ... or \u00XX),
// invalid UTF-8 replaced by U+FFFD, reals as the shortest text that reads back to the same
// double (with ".0" for whole values), non-finite reals as null.
std::string to_wire(const Json& value);
void append_wire(std::string& out, const Json& value);

// Appends `text` as a quoted JSON string (same escaping rules as to_wire).
void append_string(std::string& out, std::string_view text);

// Appends one ASCII character (below 0x80) as it stands inside a JSON string: quote,
// backslash and control characters escaped, everything else as it is.
void append_ascii_char(std::string& out, unsigned char c);

// Appends a real number in the wire form.
void append_real(std::string& out, double value);

// The deepest nesting of arrays and objects that parse accepts. Far above anything a client or
// the program's own files hold, and low enough that no recursive walk over a parsed value
// (copy, destruction, writers) can run out of stack.
inline constexpr std::size_t kMaxDepth = 256;

// The text nests arrays and objects deeper than kMaxDepth.
class TooDeep : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Parses text; throws std::invalid_argument with the parser's message on malformed input, and
// TooDeep (before any value deeper than kMaxDepth is built) on nesting beyond the bound. Time
// grows with the text's length times at most the logarithm of an object's member count: large
// objects are indexed while they are read. A key given twice keeps its first place and its
// last value.
Json parse(std::string_view text);

}  // namespace json
}  // namespace zs
