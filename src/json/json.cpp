#include "json/json.hpp"

#include "json/utf8.hpp"

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <system_error>

namespace zs::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_escaped_control(std::string& out, unsigned char c) {
  out += "\\u00";
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

}  // namespace

void append_ascii_char(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\b': out += "\\b"; break;
    case '\f': out += "\\f"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    default:
      if (c < 0x20 || c == 0x7F) append_escaped_control(out, c);
      else out += static_cast<char>(c);
  }
}

void append_string(std::string& out, std::string_view text) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      append_ascii_char(out, c);
      ++i;
      continue;
    }
    const std::size_t start = i;
    if (utf8::decode(text, i)) {
      out.append(text.substr(start, i - start));
    } else {
      out += "\xEF\xBF\xBD";  // U+FFFD for a byte that starts no valid sequence
      ++i;
    }
  }
  out += '"';
}

void append_real(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  std::string_view text(buf, static_cast<std::size_t>(end - buf));
  out.append(text);
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void append_wire(std::string& out, const Json& value) {
  using T = Json::value_t;
  switch (value.type()) {
    case T::null:
    case T::discarded: out += "null"; break;
    case T::boolean: out += value.get<bool>() ? "true" : "false"; break;
    case T::number_integer: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, value.get<std::int64_t>());
      out.append(buf, r.ptr);
      break;
    }
    case T::number_unsigned: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, value.get<std::uint64_t>());
      out.append(buf, r.ptr);
      break;
    }
    case T::number_float: append_real(out, value.get<double>()); break;
    case T::string: append_string(out, value.get_ref<const std::string&>()); break;
    case T::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ',';
        first = false;
        append_wire(out, item);
      }
      out += ']';
      break;
    }
    case T::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first) out += ',';
        first = false;
        append_string(out, key);
        out += ':';
        append_wire(out, item);
      }
      out += '}';
      break;
    }
    case T::binary: out += "null"; break;
  }
}

std::string to_wire(const Json& value) {
  std::string out;
  append_wire(out, value);
  return out;
}

Json parse(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::parse_error& e) {
    throw std::invalid_argument(e.what());
  }
}

}  // namespace zs::json
