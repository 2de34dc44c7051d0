/*
 * Writes a value as one line of ASCII text by walking it recursively. Containers are laid out
 * here, strings and keys go through append_ascii_string, and the remaining kinds are left to
 * append_wire.
 */
#include "json/settings_form.hpp"

#include "json/indented_ascii.hpp"

namespace zs::json {
namespace {

void append_value(std::string& out, const Json& value) {
  using T = Json::value_t;
  switch (value.type()) {
    case T::string: append_ascii_string(out, value.get_ref<const std::string&>()); return;
    case T::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value) {
        // The separator precedes each item but the first, so an empty array stays [] and [1,2.0]
        // becomes [1, 2.0].
        if (!first) out += ", ";
        first = false;
        append_value(out, item);
      }
      out += ']';
      return;
    }
    case T::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first) out += ", ";
        first = false;
        append_ascii_string(out, key);
        out += ": ";
        append_value(out, item);
      }
      out += '}';
      return;
    }
    // A non-finite real also ends up here and is written as null.
    default:
      // Numbers, booleans and null are ASCII already in the wire form.
      append_wire(out, value);
      return;
  }
}

}  // namespace

std::string to_settings_text(const Json& value) {
  std::string out;
  append_value(out, value);
  return out;
}

}  // namespace zs::json
