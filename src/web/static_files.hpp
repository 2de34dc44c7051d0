// Files of the web front-end's assets folder. A request path reaches a file only when it names
// a regular file that, after every link is resolved, still lies inside the folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zs::web {

// `raw_relative` is the part of the request path after "/assets/", still percent-encoded as it
// came. No value for: encoded slashes, backslashes or NUL; backslashes, NUL, ':' or an empty,
// "." or ".." segment after decoding (so also an absolute path); a name that does not exist or
// is not a regular file; and a file that resolves (through links) to outside `folder`.
std::optional<std::filesystem::path> resolve_static_file(const std::filesystem::path& folder,
                                                         std::string_view raw_relative);

// Content-Type for a file by its extension (letter case ignored); text types carry
// "; charset=utf-8". Unknown extensions: "application/octet-stream".
std::string content_type_for(const std::filesystem::path& file);

}  // namespace zs::web
