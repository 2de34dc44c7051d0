#include "json/indented_ascii.hpp"

#include "json/utf8.hpp"

#include <cstdint>

namespace zs::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr int kIndent = 4;

void append_u_escape(std::string& out, std::uint32_t unit) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
}

// Decodes the UTF-8 sequence at text[i] and moves i past it; U+FFFD (moving one byte) when the
// bytes there are not valid UTF-8.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  if (const auto cp = utf8::decode(text, i)) return *cp;
  ++i;
  return 0xFFFD;
}

// Layout of the ASCII forms: with `indented`, one member or item per line, four spaces a
// level, "," at line ends; otherwise the whole value on one line with ", " between items.
void append_separator(std::string& out, bool first, bool indented, int depth) {
  if (!indented) {
    if (!first) out += ", ";
    return;
  }
  if (!first) out += ',';
  out += '\n';
  out.append(static_cast<std::size_t>(depth * kIndent), ' ');
}

void append_value(std::string& out, const Json& value, bool indented, int depth) {
  using T = Json::value_t;
  switch (value.type()) {
    case T::string: append_ascii_string(out, value.get_ref<const std::string&>()); return;
    case T::array:
    case T::object: {
      const bool is_object = value.type() == T::object;
      out += is_object ? '{' : '[';
      if (value.empty()) {
        out += is_object ? '}' : ']';
        return;
      }
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        append_separator(out, first, indented, depth + 1);
        first = false;
        if (is_object) {
          append_ascii_string(out, key);
          out += ": ";
        }
        append_value(out, item, indented, depth + 1);
      }
      if (indented) append_separator(out, true, indented, depth);
      out += is_object ? '}' : ']';
      return;
    }
    default:
      // Scalars (numbers, booleans, null) are ASCII already in the wire form.
      append_wire(out, value);
      return;
  }
}

}  // namespace

void append_ascii_string(std::string& out, std::string_view text) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      append_ascii_char(out, c);
      continue;
    }
    const char32_t cp = next_code_point(text, i);
    if (cp <= 0xFFFF) {
      append_u_escape(out, cp);
    } else {
      const std::uint32_t v = cp - 0x10000;
      append_u_escape(out, 0xD800 + (v >> 10));
      append_u_escape(out, 0xDC00 + (v & 0x3FF));
    }
  }
  out += '"';
}

std::string to_indented_ascii(const Json& value) {
  std::string out;
  append_value(out, value, true, 0);
  return out;
}

std::string to_settings_text(const Json& value) {
  std::string out;
  append_value(out, value, false, 0);
  return out;
}

}  // namespace zs::json
