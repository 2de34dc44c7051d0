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

void append_newline(std::string& out, int depth) {
  out += '\n';
  out.append(static_cast<std::size_t>(depth * kIndent), ' ');
}

void append_value(std::string& out, const Json& value, int depth) {
  using T = Json::value_t;
  switch (value.type()) {
    case T::string: append_ascii_string(out, value.get_ref<const std::string&>()); return;
    case T::array: {
      if (value.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ',';
        first = false;
        append_newline(out, depth + 1);
        append_value(out, item, depth + 1);
      }
      append_newline(out, depth);
      out += ']';
      return;
    }
    case T::object: {
      if (value.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first) out += ',';
        first = false;
        append_newline(out, depth + 1);
        append_ascii_string(out, key);
        out += ": ";
        append_value(out, item, depth + 1);
      }
      append_newline(out, depth);
      out += '}';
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
  append_value(out, value, 0);
  return out;
}

}  // namespace zs::json
