/*
 * Maps the still-encoded rest of a request path to a file below a given folder, and picks a
 * Content-Type for a file. resolve_static_file first refuses names by their text alone, then lets
 * the file system resolve links and checks where the result lies. Both stages are needed, because
 * the text checks cannot see links. content_type_for looks only at the extension and does not open
 * the file.
 */
#include "web/static_files.hpp"

#include "socketio/http_glue.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <system_error>
#include <utility>

namespace zs::web {
namespace {

namespace fs = std::filesystem;

std::string lower(std::string_view s) {
  std::string out(s);
  // std::tolower is undefined for negative values other than EOF, and a char above 0x7F can be
  // negative.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Compares whole path elements, not characters, so "/srv/app2/x" is not inside "/srv/app". Both
// paths must already be canonical, or ".." and links would mislead it.
bool inside(const fs::path& base, const fs::path& candidate) {
  auto b = base.begin();
  auto c = candidate.begin();
  for (; b != base.end(); ++b, ++c) {
    if (c == candidate.end() || *b != *c) return false;
  }
  return c != candidate.end();  // the folder itself is not a file inside it
}

}  // namespace

std::optional<fs::path> resolve_static_file(const fs::path& folder, std::string_view raw_relative) {
  const std::string raw = lower(raw_relative);
  // Checked before decoding, because afterwards "a%2Fb" could not be told from "a/b".
  for (const std::string_view encoded : {"%2f", "%5c", "%00"}) {
    if (raw.find(encoded) != std::string::npos) return std::nullopt;
  }
  const std::string decoded = socketio::percent_decode(raw_relative, false);
  if (decoded.empty()) return std::nullopt;
  // The length is given because the NUL in the literal would otherwise end the set after two
  // characters.
  if (decoded.find_first_of(std::string_view("\\:\0", 3)) != std::string::npos) return std::nullopt;

  fs::path relative;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = decoded.find('/', start);
    const std::string segment = decoded.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    // An empty segment comes from "a//b", a leading slash or a trailing one as in "a/".
    if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
    // Going through u8string makes the bytes count as UTF-8 whatever the platform's narrow
    // encoding is.
    relative /= fs::path(std::u8string(segment.begin(), segment.end()));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (relative.is_absolute() || relative.has_root_name() || relative.has_root_directory()) return std::nullopt;

  std::error_code ec;
  const fs::path base = fs::canonical(folder, ec);
  if (ec) return std::nullopt;
  // canonical fails for a name that does not exist, so a missing file leaves through the `ec` test
  // below.
  const fs::path file = fs::canonical(base / relative, ec);
  if (ec || !inside(base, file)) return std::nullopt;
  if (!fs::is_regular_file(file, ec) || ec) return std::nullopt;
  return file;
}

std::string content_type_for(const fs::path& file) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 26> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".txt", "text/plain; charset=utf-8"},
      {".xml", "application/xml"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".avif", "image/avif"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wasm", "application/wasm"},
      {".mp3", "audio/mpeg"},
      {".mp4", "video/mp4"},
      {".webm", "video/webm"},
  }};
  const auto u8 = file.extension().u8string();
  const std::string extension = lower(std::string(u8.begin(), u8.end()));
  const auto it = std::find_if(kTypes.begin(), kTypes.end(), [&](const auto& t) { return t.first == extension; });
  return it != kTypes.end() ? std::string(it->second) : "application/octet-stream";
}

}  // namespace zs::web
