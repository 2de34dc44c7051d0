// Frame data of running applications from RTSS's shared memory "RTSSSharedMemoryV2": a 36-byte
// header (signature "SSTR" in memory order) and an array of application entries, of which the
// first 604 bytes are read; all fields little-endian u32. Empty value: `fps` 0 and no game name
// from read_fps, an empty list from read_all_processes. Game names are looked up in the
// game-name table (custom_names.hpp).
#pragma once

#include "common/source_status.hpp"
#include "json/json.hpp"
#include "platform/shared_memory.hpp"
#include "readers/custom_names.hpp"
#include "readers/process_record.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zs {

inline constexpr std::string_view RTSS_SHARED_MEMORY_NAME = "RTSSSharedMemoryV2";

namespace rtss {

inline constexpr std::uint32_t SIGNATURE = 1381258067;  // 0x52545353: bytes 53 53 54 52
inline constexpr std::size_t HEADER_SIZE = 36;
inline constexpr std::size_t APP_ENTRY_SIZE = 604;  // the part of an entry that is read
inline constexpr std::size_t NAME_OFFSET = 4;
inline constexpr std::size_t NAME_SIZE = 260;

// The header fields the reader uses (the OSD fields and the version are not interpreted).
struct Header {
  std::uint32_t signature = 0;
  std::uint32_t version = 0;
  std::uint32_t app_entry_size = 0;  // stride of the array
  std::uint32_t app_arr_offset = 0;  // from the start of the memory
  std::uint32_t app_arr_size = 0;    // number of entries
};

// The fields of an application entry the reader uses.
struct AppEntry {
  std::uint32_t process_id = 0;  // 0: a free slot
  std::string name;              // szName up to its first NUL (all 260 bytes without one)
  std::uint32_t time1 = 0;       // dwTime1: the most recently active entry has the greatest
  std::uint32_t frames = 0;      // dwFrames
  std::uint32_t frame_time = 0;  // dwFrameTime, microseconds; 0: no frame time
};

// No value when the bytes are shorter than the header.
std::optional<Header> parse_header(std::span<const std::byte> memory) noexcept;

// dwAppArrOffset + dwAppArrSize * dwAppEntrySize, which cannot overflow 64 bits.
std::uint64_t app_array_bytes(const Header& header) noexcept;

// The entries in array order. No value when one of them does not fit in `memory`, and when
// entries closer together than 604 bytes would have to be read more than once (a stride below
// 604 with more than one entry), so that no header makes the walk outgrow the view.
std::optional<std::vector<AppEntry>> parse_app_entries(std::span<const std::byte> memory,
                                                       const Header& header);

struct GameNames {
  std::string game_name;  // display name: the table's value, else the executable stem
  std::string game_id;    // lower-case executable stem, the table key
};

// Executable stem of szName's text: invalid UTF-8 dropped, white space trimmed, the last path
// component without a drive prefix, ".exe" (any case) dropped, then "-Win64-Shipping" and
// "-Shipping" removed (case respected).
std::string executable_stem(std::string_view raw_name);
GameNames form_game_names(std::string_view raw_name, const GameNameTable& table);

// read_fps results.
// No shared memory or a wrong signature: {"fps": 0, "game_name": ""}.
struct EmptyResult {
  bool operator==(const EmptyResult&) const = default;
};
// No application, no frame time, or no names: the five fields of a frame, all 0 or "".
struct ZeroResult {
  bool operator==(const ZeroResult&) const = default;
};
// Reading failed after connecting: {"fps": 0, "game_name": "", "game_id": "", "process_id": 0}.
struct FailureResult {
  bool operator==(const FailureResult&) const = default;
};
struct FrameResult {
  std::uint32_t frame_time = 0;  // microseconds, not converted to a rate
  std::uint32_t last_time = 0;   // dwTime1
  std::string game_name;
  std::string game_id;
  std::uint32_t process_id = 0;
  bool operator==(const FrameResult&) const = default;
};
using FpsResult = std::variant<EmptyResult, ZeroResult, FailureResult, FrameResult>;

// The used entry with the strictly greatest dwTime1 (earlier wins a tie; 0 never wins).
FpsResult choose_fps(const std::vector<AppEntry>& entries, const GameNameTable& table);
// Every used entry with a frame time, in array order; fps = 1000000 / dwFrameTime truncated.
std::vector<ProcessRecord> list_processes(const std::vector<AppEntry>& entries,
                                          const GameNameTable& table);

// The record form of a result, with exactly the fields of its kind.
Json to_json(const FpsResult& result);

}  // namespace rtss

// One view of the memory at a time; not for concurrent use. Reads never throw: a failure drops
// the view and the next read connects again.
class RTSSReader {
 public:
  // Maps the first `size` bytes of the named object read-only; throws as
  // platform::open_shared_memory does (SharedMemoryNotFound when there is no such object).
  using Opener = std::function<std::unique_ptr<platform::SharedMemoryView>(std::string_view name,
                                                                          std::size_t size)>;

  // Maps nothing. opener defaults to platform::open_shared_memory; names are looked up in
  // `table` (GAME_NAME_MAPPING by default).
  explicit RTSSReader(std::string shared_memory_name = std::string(RTSS_SHARED_MEMORY_NAME),
                      Opener opener = {}, const GameNameTable& table = GAME_NAME_MAPPING);

  // Where the reader says what it sees ("rtss"): the memory missing (absent), not mappable or
  // not readable (failed), read (ok, with the number of applications). Set before the first read.
  void set_reporter(SourceReporter report) { report_ = std::move(report); }

  // Maps the header. False when the memory does not exist (silently) or cannot be mapped
  // ("Error connecting to RTSS: ..." on the console).
  bool connect() noexcept;
  bool is_connected() const noexcept { return map_file_ != nullptr; }

  rtss::FpsResult read_fps() noexcept;
  std::vector<ProcessRecord> read_all_processes() noexcept;

  // Bytes of the current view (0 without one).
  std::size_t view_size() const noexcept;

 private:
  enum class ReadState { unavailable, failed, read };
  struct EntriesRead {
    ReadState state = ReadState::unavailable;
    std::vector<rtss::AppEntry> entries;
  };
  // Connect when needed, check the signature, grow the view to the array, parse the entries.
  EntriesRead _read_entries() noexcept;

  std::string shared_memory_name_;
  Opener opener_;
  SourceReporter report_;
  const GameNameTable* table_;
  std::unique_ptr<platform::SharedMemoryView> map_file_;  // none, or the read-only view
};

}  // namespace zs
