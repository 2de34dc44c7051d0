#include "readers/custom_names.hpp"

#include "json/indented_ascii.hpp"
#include "readers/game_name.hpp"

#include <cerrno>
#include <fstream>
#include <iostream>
#include <iterator>
#include <system_error>
#include <utility>

namespace zs {

namespace fs = std::filesystem;

GameNameTable GAME_NAME_MAPPING;

namespace {

std::string path_text(const fs::path& p) {
  const auto u8 = p.u8string();
  return std::string(u8.begin(), u8.end());
}

void console_line(std::string_view text) { std::cout << text << std::endl; }

enum class FileState {
  absent,
  unreadable,     // exists, but opening or reading it failed
  invalid,        // read, but not valid JSON (or a byte-order mark, or not UTF-8)
  not_an_object,  // valid JSON of another type
  object,
};

struct FileContent {
  FileState state = FileState::absent;
  std::string bytes;                // what was read (unreadable: nothing)
  Json members = Json::object();    // state object: the parsed members
  std::error_code error;            // state unreadable: why
};

FileContent read_file(const fs::path& file) {
  FileContent out;
  std::error_code ec;
  const auto status = fs::status(file, ec);
  if (ec || !fs::exists(status)) {
    // A missing file or folder along the path is "no file"; anything else is a file we could not
    // look at.
    if (!ec || ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) {
      out.state = FileState::absent;
    } else {
      out.state = FileState::unreadable;
      out.error = ec;
    }
    return out;
  }
  if (fs::is_directory(status)) {
    out.state = FileState::unreadable;
    out.error = std::make_error_code(std::errc::is_a_directory);
    return out;
  }
  errno = 0;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    out.state = FileState::unreadable;
    out.error = std::error_code(errno != 0 ? errno : EIO, std::generic_category());
    return out;
  }
  out.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    out.state = FileState::unreadable;
    out.error = std::make_error_code(std::errc::io_error);
    out.bytes.clear();
    return out;
  }
  // The parser would skip a byte-order mark; a file that starts with one counts as not JSON.
  if (out.bytes.starts_with("\xEF\xBB\xBF")) {
    out.state = FileState::invalid;
    return out;
  }
  try {
    Json value = Json::parse(out.bytes);
    if (!value.is_object()) {
      out.state = FileState::not_an_object;
      return out;
    }
    out.members = std::move(value);
    out.state = FileState::object;
  } catch (const nlohmann::json::exception&) {
    out.state = FileState::invalid;
  }
  return out;
}

// Writes `bytes` to `file` through `file`.tmp renamed over it, so the previous content stays whole
// until the new one is complete. (std::filesystem::rename replaces an existing file on Windows
// too: MoveFileExW with MOVEFILE_REPLACE_EXISTING.)
void replace_file_content(const fs::path& file, std::string_view bytes) {
  fs::path tmp = file;
  tmp += ".tmp";
  {
    errno = 0;
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) {
      throw std::system_error(errno != 0 ? errno : EIO, std::generic_category(),
                              "cannot open " + path_text(tmp) + " for writing");
    }
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      std::error_code ignored;
      fs::remove(tmp, ignored);
      throw std::system_error(std::make_error_code(std::errc::io_error),
                              "cannot write " + path_text(tmp));
    }
  }
  std::error_code ec;
  fs::rename(tmp, file, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    throw std::system_error(ec, "cannot replace " + path_text(file));
  }
}

}  // namespace

GameNameTable::GameNameTable() {
  for (const auto& entry : BUILTIN_GAME_NAMES) map_.insert_or_assign(std::string(entry.key), std::string(entry.name));
}

std::optional<std::string> GameNameTable::find(std::string_view key) const {
  std::lock_guard lock(mutex_);
  const auto it = map_.find(key);
  if (it == map_.end()) return std::nullopt;
  return it->second;
}

std::size_t GameNameTable::size() const {
  std::lock_guard lock(mutex_);
  return map_.size();
}

GameNameTable::Map GameNameTable::entries() const {
  std::lock_guard lock(mutex_);
  return map_;
}

void GameNameTable::merge(const Json& members) {
  std::lock_guard lock(mutex_);
  merge_into(map_, members);
}

void GameNameTable::merge_into(Map& map, const Json& members) {
  if (!members.is_object()) return;
  for (const auto& [key, value] : members.items()) {
    if (value.is_string()) map.insert_or_assign(key, value.get<std::string>());
  }
}

std::optional<Json> load_custom_names(const fs::path& file) {
  FileContent content = read_file(file);
  switch (content.state) {
    case FileState::not_an_object: return std::nullopt;
    case FileState::object: return std::move(content.members);
    default: return Json::object();
  }
}

void load_game_name_mapping(GameNameTable& table, const fs::path& file) {
  if (auto members = load_custom_names(file)) table.merge(*members);
}

bool save_custom_name(std::string_view executable, std::string_view name, GameNameTable& table,
                      const fs::path& file) {
  // The lock covers the whole load-modify-write-merge, so two saves cannot lose each other's member.
  std::lock_guard lock(table.mutex_);
  FileContent content = read_file(file);
  if (content.state == FileState::not_an_object) {
    throw CustomNamesNotAnObject(path_text(file) + " does not hold a JSON object");
  }
  try {
    if (content.state == FileState::unreadable) {
      // Its content cannot be kept, so it is not replaced either.
      throw std::system_error(content.error, "cannot read " + path_text(file));
    }
    if (content.state == FileState::invalid) {
      // Keep what a hand edit broke before the file is replaced with the members we know.
      fs::path backup = file;
      backup += ".bak";
      replace_file_content(backup, content.bytes);
    }
    Json& members = content.members;
    members[unicode_lower(executable)] = std::string(name);
    replace_file_content(file, json::to_indented_ascii(members));
    GameNameTable::merge_into(table.map_, members);
    return true;
  } catch (const std::exception& e) {
    console_line(std::string("Error saving custom name: ") + e.what());
    return false;
  }
}

}  // namespace zs
