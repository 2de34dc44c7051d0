#include "web/http_framing.hpp"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>

#include <string_view>
#include <vector>

namespace zs::web {
namespace {

namespace http = boost::beast::http;

bool is_tchar(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s)
    if (!is_tchar(c)) return false;
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The items of one field line, empty ones left out; an item that is not a plain token is kept
// as it is (and refused by the caller).
void split_list(std::string_view value, std::vector<std::string_view>& out) {
  while (true) {
    const auto comma = value.find(',');
    const auto item = trim(value.substr(0, comma));
    if (!item.empty()) out.push_back(item);
    if (comma == std::string_view::npos) return;
    value.remove_prefix(comma + 1);
  }
}

}  // namespace

std::optional<int> framing_refusal(const http::request_header<>& header) {
  constexpr int kBadRequest = 400;
  constexpr int kNotImplemented = 501;
  const auto lines = header.equal_range(http::field::transfer_encoding);
  if (lines.first == lines.second) return std::nullopt;
  if (header.find(http::field::content_length) != header.end()) return kBadRequest;
  if (header.version() < 11) return kBadRequest;

  std::vector<std::string_view> codings;
  for (auto it = lines.first; it != lines.second; ++it) {
    const auto value = it->value();
    split_list(std::string_view(value.data(), value.size()), codings);
  }
  if (codings.empty()) return kBadRequest;
  const auto is_chunked = [](std::string_view c) { return boost::beast::iequals(c, "chunked"); };
  for (const auto coding : codings)
    if (!is_token(coding)) return kBadRequest;
  if (!is_chunked(codings.back())) return kBadRequest;
  for (std::size_t i = 0; i + 1 < codings.size(); ++i)
    if (is_chunked(codings[i])) return kBadRequest;  // chunked twice
  if (codings.size() > 1) return kNotImplemented;
  return std::nullopt;
}

bool malformed_request(const boost::system::error_code& ec) {
  // Beast's parse errors from the first to the last that a malformed message causes.
  const auto first = http::make_error_code(http::error::bad_line_ending);
  const auto last = http::make_error_code(http::error::multiple_content_length);
  return ec.category() == first.category() && ec.value() >= first.value() && ec.value() <= last.value();
}

}  // namespace zs::web
