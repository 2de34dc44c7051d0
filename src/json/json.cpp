#include "json/json.hpp"

#include "json/utf8.hpp"

#include <charconv>
#include <cmath>
#include <algorithm>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

namespace zs::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_escaped_control(std::string& out, unsigned char c) {
  out += "\\u00";
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

// Objects up to this many members are searched member by member for a repeated key as they are
// read; past it, members are appended as they come and repeats are merged once the object
// closes, by one sort of its keys, so that reading stays cheap whatever the object's size.
constexpr std::size_t kSearchUpTo = 16;

using Members = Json::object_t::Container;  // the member list under the object type's search

// Merges repeated keys of `members`: each key keeps its first place and its last value.
void merge_repeated_keys(Members& members) {
  std::vector<std::size_t> order(members.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Stable: members with the same key stay in the order in which they came.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return members[a].first < members[b].first; });
  std::vector<bool> dropped(members.size(), false);
  bool any = false;
  for (std::size_t i = 0; i < order.size();) {
    std::size_t j = i + 1;
    while (j < order.size() && members[order[j]].first == members[order[i]].first) ++j;
    if (j - i > 1) {
      any = true;
      members[order[i]].second = std::move(members[order[j - 1]].second);
      for (std::size_t k = i + 1; k < j; ++k) dropped[order[k]] = true;
    }
    i = j;
  }
  if (!any) return;
  Members kept;
  kept.reserve(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (!dropped[i]) kept.emplace_back(members[i].first, std::move(members[i].second));
  }
  members.swap(kept);
}

// Builds the value from the parser's events, one container per open level: the depth bound is
// checked when a container opens, before it exists, and members are appended without the
// member-by-member search that inserting into an insertion-ordered object does.
class Builder {
 public:
  bool null() { return put(Json(nullptr)); }
  bool boolean(bool value) { return put(Json(value)); }
  bool number_integer(Json::number_integer_t value) { return put(Json(value)); }
  bool number_unsigned(Json::number_unsigned_t value) { return put(Json(value)); }
  bool number_float(Json::number_float_t value, const Json::string_t&) { return put(Json(value)); }
  bool string(Json::string_t& value) { return put(Json(std::move(value))); }
  bool binary(Json::binary_t& value) { return put(Json::binary(std::move(value))); }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() { return close(); }
  bool end_object() {
    Level& level = levels_.back();
    if (level.appended_unsearched) merge_repeated_keys(level.container->get_ref<Json::object_t&>());
    return close();
  }

  bool key(Json::string_t& name) {
    Level& level = levels_.back();
    Members& members = level.container->get_ref<Json::object_t&>();
    if (members.size() < kSearchUpTo) {
      for (auto& member : members) {
        if (member.first == name) {
          level.slot = &member.second;
          return true;
        }
      }
    } else {
      level.appended_unsearched = true;
    }
    members.emplace_back(std::move(name), Json());
    level.slot = &members.back().second;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    error_ = error.what();
    return false;
  }

  bool too_deep() const { return too_deep_; }
  const std::string& error() const { return error_; }
  Json take() { return std::move(root_); }

 private:
  struct Level {
    Json* container = nullptr;
    Json* slot = nullptr;  // objects: the value of the member whose key came last
    bool appended_unsearched = false;  // objects: members past kSearchUpTo may repeat a key
  };

  // Stores a value at the current place and returns where it now lives. The open containers
  // are each the last value of the one around them, which changes only after they close, so
  // the pointers to them stay valid.
  Json* place(Json&& value) {
    if (levels_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Level& level = levels_.back();
    if (level.container->is_array()) {
      auto& items = level.container->get_ref<Json::array_t&>();
      items.push_back(std::move(value));
      return &items.back();
    }
    *level.slot = std::move(value);
    return level.slot;
  }

  bool put(Json&& value) {
    place(std::move(value));
    return true;
  }

  bool open(Json&& container) {
    if (levels_.size() >= kMaxDepth) {
      too_deep_ = true;
      return false;
    }
    Json* where = place(std::move(container));
    levels_.push_back(Level{where, nullptr, false});
    return true;
  }

  bool close() {
    levels_.pop_back();
    return true;
  }

  Json root_;
  std::vector<Level> levels_;
  bool too_deep_ = false;
  std::string error_;
};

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
  Builder builder;
  if (!Json::sax_parse(text.begin(), text.end(), &builder)) {
    if (builder.too_deep()) {
      throw TooDeep("JSON nested deeper than " + std::to_string(kMaxDepth) + " levels");
    }
    throw std::invalid_argument(builder.error());
  }
  return builder.take();
}

}  // namespace zs::json
