/*
 * Turns RTSS shared memory into one frame result or a list of process records. Each read goes
 * through _read_entries, which maps the header when no view is held, checks the signature, maps
 * again when the array is larger than the view, and copies the entries out. The copies then go to
 * choose_fps or list_processes, and both get their names from form_game_names. The functions in
 * namespace rtss keep no state; between reads the reader keeps its view, which a failed read drops
 * so that the next one connects again.
 */
#include "readers/rtss_reader.hpp"

#include "json/utf8.hpp"

#include "readers/game_name.hpp"
#include "readers/unicode_case_tables.hpp"

#include <algorithm>
#include <climits>
#include <exception>
#include <iostream>
#include <limits>

namespace zs {
namespace rtss {
namespace {

// Does no bounds check: the caller guarantees four bytes from `offset`. Assembling by shifts works
// at any alignment and host byte order; bytes 10 27 00 00 give 0x2710, which is 10000.
std::uint32_t u32_at(std::span<const std::byte> bytes, std::size_t offset) {
  return static_cast<std::uint32_t>(bytes[offset]) |
         (static_cast<std::uint32_t>(bytes[offset + 1]) << 8) |
         (static_cast<std::uint32_t>(bytes[offset + 2]) << 16) |
         (static_cast<std::uint32_t>(bytes[offset + 3]) << 24);
}

// `entry` must hold APP_ENTRY_SIZE bytes, since the last field read ends at byte 284. The name is
// copied, so the result stays valid after the view is dropped.
AppEntry parse_entry(std::span<const std::byte> entry) {
  AppEntry out;
  out.process_id = u32_at(entry, 0);
  const auto name = entry.subspan(NAME_OFFSET, NAME_SIZE);
  const auto nul = std::find(name.begin(), name.end(), std::byte{0});
  out.name.assign(reinterpret_cast<const char*>(name.data()),
                  static_cast<std::size_t>(nul - name.begin()));
  out.time1 = u32_at(entry, 272);
  out.frames = u32_at(entry, 276);
  out.frame_time = u32_at(entry, 280);
  return out;
}

// Code points of the valid UTF-8 sequences of `bytes`; every byte that starts no valid sequence
// is dropped (overlong forms, surrogates and values beyond U+10FFFF are not valid).
std::u32string decode_dropping_invalid(std::string_view bytes) {
  std::u32string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (const auto cp = utf8::decode(bytes, i)) {
      out += *cp;
    } else {
      // Stepping a single byte keeps valid text right after a bad byte: FF 41 yields "A".
      ++i;
    }
  }
  return out;
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char32_t c : text) utf8::append(out, c);
  return out;
}

// Binary search, which needs the table's ranges sorted and disjoint: the range before the first
// one starting after `c` is the only one that can hold it. A `c` below every range stops at
// begin(), before std::prev is reached.
bool is_white_space(char32_t c) {
  const auto& table = unicode_tables::WHITE_SPACE;
  const auto it = std::upper_bound(table.begin(), table.end(), c,
                                   [](char32_t v, const auto& range) { return v < range.first; });
  return it != table.begin() && c <= std::prev(it)->last;
}

// One pass from left to right; text that only comes together through a removal is not searched
// again. `part` must not be empty, because an empty match would never move `from` forward.
void remove_all(std::u32string& text, std::u32string_view part) {
  std::u32string out;
  std::size_t from = 0;
  for (std::size_t at = text.find(part); at != std::u32string::npos; at = text.find(part, from)) {
    out.append(text, from, at - from);
    from = at + part.size();
  }
  out.append(text, from);
  text = std::move(out);
}

char32_t ascii_lower(char32_t c) { return c >= U'A' && c <= U'Z' ? c + 32 : c; }

}  // namespace

// Checks the length only; the signature is left to the caller.
std::optional<Header> parse_header(std::span<const std::byte> memory) noexcept {
  if (memory.size() < HEADER_SIZE) return std::nullopt;
  Header h;
  h.signature = u32_at(memory, 0);
  h.version = u32_at(memory, 4);
  h.app_entry_size = u32_at(memory, 8);
  h.app_arr_offset = u32_at(memory, 12);
  h.app_arr_size = u32_at(memory, 16);
  return h;
}

// The operands are widened before multiplying, because 100000 entries of 50000 bytes already
// exceed 32 bits.
std::uint64_t app_array_bytes(const Header& header) noexcept {
  // At most (2^32 - 1) + (2^32 - 1)^2 < 2^64.
  return std::uint64_t{header.app_arr_offset} +
         std::uint64_t{header.app_arr_size} * std::uint64_t{header.app_entry_size};
}

std::optional<std::vector<AppEntry>> parse_app_entries(std::span<const std::byte> memory,
                                                       const Header& header) {
  const std::uint64_t count = header.app_arr_size;
  const std::uint64_t stride = header.app_entry_size;
  if (count == 0) return std::vector<AppEntry>{};
  // A single entry never uses the stride, so any value is accepted there. For more entries, a
  // stride of at least 604 limits `count` to what the view can hold, which also bounds the reserve
  // below.
  if (count > 1 && stride < APP_ENTRY_SIZE) return std::nullopt;
  // Entries lie at increasing offsets, so the last one fitting means every one fits; checked
  // before anything is read or allocated.
  const std::uint64_t last_end =
      std::uint64_t{header.app_arr_offset} + (count - 1) * stride + APP_ENTRY_SIZE;
  // The last entry needs only its first 604 bytes, not a full stride: offset 100 with 3 entries of
  // stride 1000 ends at 100 + 2000 + 604 = 2704, while app_array_bytes gives 3100.
  if (last_end > memory.size()) return std::nullopt;
  std::vector<AppEntry> entries;
  entries.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count; ++i) {
    const auto start = static_cast<std::size_t>(header.app_arr_offset + i * stride);
    entries.push_back(parse_entry(memory.subspan(start, APP_ENTRY_SIZE)));
  }
  return entries;
}

// The steps build on each other: "C:\Games\Foo-Win64-Shipping.exe " loses its trailing blank, then
// "C:", then the folders, then ".exe", and ends as "Foo". Without the trim first, the blank would
// hide the extension.
std::string executable_stem(std::string_view raw_name) {
  std::u32string name = decode_dropping_invalid(raw_name);
  std::size_t first = 0;
  std::size_t last = name.size();
  while (first < last && is_white_space(name[first])) ++first;
  while (last > first && is_white_space(name[last - 1])) --last;
  name = name.substr(first, last - first);
  // The last path component, after a drive prefix such as C:.
  if (name.size() >= 2 && name[1] == U':') name.erase(0, 2);
  // Both separators count, whichever comes last. A path that ends in one leaves an empty stem.
  if (const auto sep = name.find_last_of(U"\\/"); sep != std::u32string::npos) name.erase(0, sep + 1);
  if (name.size() >= 4) {
    const std::u32string_view tail = std::u32string_view(name).substr(name.size() - 4);
    if (tail[0] == U'.' && ascii_lower(tail[1]) == U'e' && ascii_lower(tail[2]) == U'x' &&
        ascii_lower(tail[3]) == U'e') {
      name.resize(name.size() - 4);
    }
  }
  // The longer suffix goes first; removing "-Shipping" first would leave "Foo-Win64".
  remove_all(name, U"-Win64-Shipping");
  remove_all(name, U"-Shipping");
  return encode_utf8(name);
}

GameNames form_game_names(std::string_view raw_name, const GameNameTable& table) {
  GameNames out;
  std::string stem = executable_stem(raw_name);
  // The id is formed before `stem` may be moved into the display name, which keeps its original
  // case.
  out.game_id = unicode_lower(stem);
  if (auto mapped = table.find(out.game_id)) {
    out.game_name = std::move(*mapped);
  } else {
    out.game_name = std::move(stem);
  }
  return out;
}

FpsResult choose_fps(const std::vector<AppEntry>& entries, const GameNameTable& table) {
  const AppEntry* chosen = nullptr;
  std::uint32_t latest = 0;
  for (const auto& entry : entries) {
    if (entry.process_id != 0 && entry.time1 > latest) {
      latest = entry.time1;
      chosen = &entry;
    }
  }
  // The frame time is tested only after the choice: if the newest entry has none, the result is
  // zero, and an older entry with a frame time is not used instead.
  if (chosen == nullptr || chosen->frame_time == 0) return ZeroResult{};
  try {
    GameNames names = form_game_names(chosen->name, table);
    return FrameResult{chosen->frame_time, chosen->time1, std::move(names.game_name),
                       std::move(names.game_id), chosen->process_id};
  } catch (const std::exception&) {
    return ZeroResult{};
  }
}

std::vector<ProcessRecord> list_processes(const std::vector<AppEntry>& entries,
                                          const GameNameTable& table) {
  std::vector<ProcessRecord> out;
  for (const auto& entry : entries) {
    // Unlike choose_fps, this skips an entry without a frame time and goes on to the others; the
    // test also keeps the division below from dividing by zero.
    if (entry.process_id == 0 || entry.frame_time == 0) continue;
    try {
      ProcessRecord record;
      record.process_id = entry.process_id;
      record.name = form_game_names(entry.name, table).game_name;
      // 16666 microseconds give 60 and 16667 give 59; anything above 1000000 gives 0. The largest
      // quotient, 1000000, fits an int.
      record.fps = static_cast<int>(1000000u / entry.frame_time);
      record.time = entry.time1;
      // A frame count beyond the record's range is shown as its largest value.
      record.total_frames = static_cast<int>(
          std::min<std::uint32_t>(entry.frames, static_cast<std::uint32_t>(INT_MAX)));
      out.push_back(std::move(record));
    } catch (const std::exception&) {
      // An entry whose names cannot be formed is left out.
    }
  }
  return out;
}

// std::visit needs an overload for every alternative, so a new result kind does not compile until
// its fields are written here. A ZeroResult has the same keys as a real frame; the other two kinds
// have fewer.
Json to_json(const FpsResult& result) {
  struct Visitor {
    Json operator()(const EmptyResult&) const {
      Json j = Json::object();
      j["fps"] = 0;
      j["game_name"] = "";
      return j;
    }
    Json operator()(const ZeroResult&) const {
      Json j = Json::object();
      j["frame_time"] = 0;
      j["last_time"] = 0;
      j["game_name"] = "";
      j["game_id"] = "";
      j["process_id"] = 0;
      return j;
    }
    Json operator()(const FailureResult&) const {
      Json j = Json::object();
      j["fps"] = 0;
      j["game_name"] = "";
      j["game_id"] = "";
      j["process_id"] = 0;
      return j;
    }
    Json operator()(const FrameResult& r) const {
      Json j = Json::object();
      j["frame_time"] = r.frame_time;
      j["last_time"] = r.last_time;
      j["game_name"] = r.game_name;
      j["game_id"] = r.game_id;
      j["process_id"] = r.process_id;
      return j;
    }
  };
  return std::visit(Visitor{}, result);
}

}  // namespace rtss

// The table is kept by address, so it must outlive the reader.
RTSSReader::RTSSReader(std::string shared_memory_name, Opener opener, const GameNameTable& table)
    : shared_memory_name_(std::move(shared_memory_name)),
      opener_(opener ? std::move(opener) : Opener(&platform::open_shared_memory)),
      table_(&table) {}

bool RTSSReader::connect() noexcept {
  // The old view goes first, so a failed attempt leaves the reader unconnected rather than on old
  // memory.
  map_file_.reset();
  try {
    // Only the header is mapped here, since the array's size is known only once the header has
    // been read.
    map_file_ = opener_(shared_memory_name_, rtss::HEADER_SIZE);
    return map_file_ != nullptr;
  } catch (const platform::SharedMemoryNotFound&) {
    report_(SourceState::absent, "shared memory " + shared_memory_name_ + " not found");
    return false;
  } catch (const std::exception& e) {
    std::cout << "Error connecting to RTSS: " << e.what() << std::endl;
    report_(SourceState::failed, std::string("cannot map ") + shared_memory_name_ + ": " + e.what());
    return false;
  } catch (...) {
    std::cout << "Error connecting to RTSS: unknown error" << std::endl;
    return false;
  }
}

std::size_t RTSSReader::view_size() const noexcept {
  return map_file_ ? map_file_->bytes().size() : 0;
}

RTSSReader::EntriesRead RTSSReader::_read_entries() noexcept {
  EntriesRead out;
  if (!map_file_ && !connect()) return out;
  try {
    // The header is parsed anew on every read, so a changed array offset, count or stride is
    // noticed while the view is kept.
    const auto header = rtss::parse_header(map_file_->bytes());
    if (!header) throw std::length_error("view shorter than the header");
    // A wrong signature keeps the view: RTSS may still be filling in its memory.
    if (header->signature != rtss::SIGNATURE) {
      report_(SourceState::absent, "shared memory found, no RTSS signature in it yet");
      return out;
    }
    const std::uint64_t needed = rtss::app_array_bytes(*header);
    if (map_file_->bytes().size() < needed) {
      // Dropped before the larger view is opened, so that two views never exist together. The
      // larger view then serves later reads until the array outgrows it.
      map_file_.reset();
      if (needed > std::numeric_limits<std::size_t>::max()) throw std::length_error("array too large");
      map_file_ = opener_(shared_memory_name_, static_cast<std::size_t>(needed));
      if (!map_file_) throw std::runtime_error("no view");
    }
    // `header` is the copy taken before any remapping; parse_app_entries checks it against the
    // size of the current view, so the walk stays inside it.
    auto entries = rtss::parse_app_entries(map_file_->bytes(), *header);
    if (!entries) throw std::length_error("application entry beyond the view");
    out.entries = std::move(*entries);
    out.state = ReadState::read;
    // The used slots are counted only when a reporter is set, as the count serves nothing else.
    if (report_) {
      const auto used = std::count_if(out.entries.begin(), out.entries.end(),
                                      [](const rtss::AppEntry& e) { return e.process_id != 0; });
      report_(SourceState::ok, std::to_string(used) + (used == 1 ? " application" : " applications"));
    }
  } catch (const std::exception& e) {
    // Without a view, the next read starts again at connect(). Entries already stored are cleared
    // too, so a failed read never carries data.
    map_file_.reset();
    out.entries.clear();
    out.state = ReadState::failed;
    report_(SourceState::failed, std::string("shared memory unreadable: ") + e.what());
  } catch (...) {
    map_file_.reset();
    out.entries.clear();
    out.state = ReadState::failed;
  }
  return out;
}

rtss::FpsResult RTSSReader::read_fps() noexcept {
  EntriesRead read = _read_entries();
  switch (read.state) {
    case ReadState::unavailable: return rtss::EmptyResult{};
    case ReadState::failed: return rtss::FailureResult{};
    case ReadState::read: break;
  }
  return rtss::choose_fps(read.entries, *table_);
}

std::vector<ProcessRecord> RTSSReader::read_all_processes() noexcept {
  EntriesRead read = _read_entries();
  if (read.state != ReadState::read) return {};
  try {
    return rtss::list_processes(read.entries, *table_);
  } catch (...) {
    return {};
  }
}

}  // namespace zs
