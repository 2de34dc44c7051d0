// The game-name table (executable name -> display name) and the custom names file
// custom_game_names.json in the working directory: a JSON object written in the layout of
// json/indented_ascii.hpp. Empty value of the file: no custom names. The RTSS reader is the only
// reader that looks names up here.
#pragma once

#include "json/json.hpp"
#include "platform/regular_file.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zs {

// Resolved against the working directory each time the file is read or written.
inline constexpr std::string_view CUSTOM_NAMES_FILE = "custom_game_names.json";

// The longest executable and display name a save takes, in characters (code points, not bytes).
inline constexpr std::size_t MAX_CUSTOM_NAME_LENGTH = 256;
// The most members the file holds: past it a new key is refused; replacing a value still works.
inline constexpr std::size_t MAX_CUSTOM_NAMES = 10'000;
// The most bytes the file may have as a save would write it (about 1 MB). A save that would
// make it larger is refused, unless it does not make it grow (a file that is larger already,
// from before this bound, still loads whole; only a save that keeps or shrinks it goes through).
inline constexpr std::size_t MAX_CUSTOM_NAMES_FILE_BYTES = 1'048'576;

struct GameNameEntry {
  std::string_view key;   // lower-case executable name without ".exe"
  std::string_view name;  // display name
};

inline constexpr std::array<GameNameEntry, 41> BUILTIN_GAME_NAMES{{
    {"shproo", "Silent Hill 2"},
    {"cs2", "Counter-Strike 2"},
    {"dota2", "Dota 2"},
    {"gta5", "Grand Theft Auto V"},
    {"rdr2", "Red Dead Redemption 2"},
    {"cyberpunk2077", "Cyberpunk 2077"},
    {"witcher3", "The Witcher 3"},
    {"valorant", "Valorant"},
    {"league of legends", "League of Legends"},
    {"fortniteclient-win64-shipping", "Fortnite"},
    {"minecraft", "Minecraft"},
    {"robloxplayerbeta", "Roblox"},
    {"eurotrucks2", "Euro Truck Simulator 2"},
    {"pubg", "PUBG: Battlegrounds"},
    {"apex", "Apex Legends"},
    {"cod", "Call of Duty"},
    {"modernwarfare", "Call of Duty: MW"},
    {"blackops6", "Call of Duty: BO6"},
    {"eldenring", "Elden Ring"},
    {"godofwar", "God of War"},
    {"spiderman", "Spider-Man"},
    {"forza", "Forza Horizon"},
    {"forzahorizon5", "Forza Horizon 5"},
    {"rocketleague", "Rocket League"},
    {"overwatch", "Overwatch 2"},
    {"re4", "Resident Evil 4"},
    {"re2", "Resident Evil 2"},
    {"re3", "Resident Evil 3"},
    {"re7", "Resident Evil 7"},
    {"re8", "Resident Evil Village"},
    {"stardew valley", "Stardew Valley"},
    {"terraria", "Terraria"},
    {"among us", "Among Us"},
    {"palworld", "Palworld"},
    {"baldur", "Baldur's Gate 3"},
    {"bg3", "Baldur's Gate 3"},
    {"bg3_dx11", "Baldur's Gate 3"},
    {"starfield", "Starfield"},
    {"hogwartslegacy", "Hogwarts Legacy"},
    {"ffxv", "Final Fantasy XV"},
    {"ff7remake", "Final Fantasy VII Remake"},
}};

// Key -> display name, exact whole-key lookups. One mutex guards the map, and a save holds it
// across its whole read-modify-write of the file, so lookups and saves may come from any thread.
class GameNameTable {
 public:
  using Map = std::map<std::string, std::string, std::less<>>;

  // The built-in entries.
  GameNameTable();
  GameNameTable(const GameNameTable&) = delete;
  GameNameTable& operator=(const GameNameTable&) = delete;

  std::optional<std::string> find(std::string_view key) const;
  std::size_t size() const;
  Map entries() const;

  // Sets every member of the object `members` whose value is a string; other members (numbers,
  // objects a hand edit left in the file) are not names and stay out of the table.
  void merge(const Json& members);

 private:
  friend struct CustomNamesBatch;
  static void merge_into(Map& map, const Json& members);

  mutable std::mutex mutex_;
  Map map_;
};

// The process-wide table; holds the built-in entries until load_game_name_mapping runs.
extern GameNameTable GAME_NAME_MAPPING;

// The file holds valid JSON whose top-level value is not an object: a save refuses to replace
// it and leaves both file and table as they were.
class CustomNamesNotAnObject : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A save the store does not take: an executable or a name longer than MAX_CUSTOM_NAME_LENGTH
// characters ("executable is longer than 256 characters"), a new key when the file holds
// MAX_CUSTOM_NAMES members already ("at most 10000 custom names can be stored"), or a save that
// would grow the file past MAX_CUSTOM_NAMES_FILE_BYTES (CustomNamesFull). Nothing is written
// for it.
class CustomNameRefused : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// A save refused because the file would grow past MAX_CUSTOM_NAMES_FILE_BYTES ("the custom
// names file is full: ..."). Nothing is written for it.
class CustomNamesFull : public CustomNameRefused {
 public:
  using CustomNameRefused::CustomNameRefused;
};

// The bytes `members` (an object) take in the file's layout, as to_indented_ascii writes them.
std::size_t custom_names_file_bytes(const Json& members);

// Writes the whole content of one file (the temporary file of a save); the platform's
// write_new_regular_file unless a test puts another in its place.
using CustomNamesFileWriter =
    std::function<platform::FileWrite(const std::filesystem::path& file, std::string_view bytes)>;

struct CustomNameSave {
  std::string executable;
  std::string name;
};

// The outcome of one save. `stored`: the file was written and the table updated. Neither stored
// nor an error: the file could not be read or written (the store wrote its console message).
// `error`: the save was refused before anything was written for it (CustomNamesNotAnObject,
// CustomNameRefused); the callers report it in their own way.
struct CustomNameOutcome {
  bool stored = false;
  std::exception_ptr error;
};

// The members of the file, in file order (a key given twice keeps its first place and its last
// value). An empty object when the file is absent, is no regular file (a FIFO or device of that
// name is never opened in a way that waits), cannot be read, starts with a byte-order mark or is
// not valid UTF-8 JSON (nesting past json::kMaxDepth included); no value when it is valid JSON
// but not an object. Silent.
std::optional<Json> load_custom_names(
    const std::filesystem::path& file = std::filesystem::path(CUSTOM_NAMES_FILE));

// Start-up: merges the file's members over the table (nothing when it holds no object).
void load_game_name_mapping(
    GameNameTable& table = GAME_NAME_MAPPING,
    const std::filesystem::path& file = std::filesystem::path(CUSTOM_NAMES_FILE));

// Stores `name` under the Unicode lower case of `executable` (nothing else changed: no trimming,
// ".exe" kept): the member keeps its place in the file or is added at the end, the whole file
// is rewritten through a temporary file in the same folder, then every member of it is merged
// into the table. False, with the console message "Error saving custom name: ...", when the file
// could not be written (the message names the file, the step and the reason, e.g. "cannot write
// custom_game_names.json.tmp: No space left on device"); the table and the previous file then
// stay as they were. A file that is not valid JSON is first kept aside as <file>.bak; one that
// exists but cannot be read is not replaced (false, with the message). Throws, before anything is
// written, CustomNamesNotAnObject when the file holds JSON that is not an object and
// CustomNameRefused for a save beyond the bounds above.
bool save_custom_name(std::string_view executable, std::string_view name,
                      GameNameTable& table = GAME_NAME_MAPPING,
                      const std::filesystem::path& file = std::filesystem::path(CUSTOM_NAMES_FILE),
                      const CustomNamesFileWriter& write = {});

// Several saves with one read and one write of the file: each is applied in order exactly as
// save_custom_name would apply it, and each gets its own outcome (a refused one does not stop
// the others; a failed write fails every save it carried).
std::vector<CustomNameOutcome> save_custom_names(
    std::span<const CustomNameSave> saves, GameNameTable& table = GAME_NAME_MAPPING,
    const std::filesystem::path& file = std::filesystem::path(CUSTOM_NAMES_FILE),
    const CustomNamesFileWriter& write = {});

// How a CustomNamesSaver paces its writes and what it tells the log. The defaults start the next
// write as soon as the previous one has ended and report nothing.
struct CustomNamesSaverOptions {
  using Clock = std::chrono::steady_clock;
  // Least time from the end of one write to the start of the next; the saves that arrive
  // meanwhile wait and go out together. A save after a quiet spell goes out at once.
  std::chrono::milliseconds min_spacing{0};
  // The loop's clock, and a post to the loop after a delay; both needed when min_spacing is set.
  std::function<Clock::time_point()> now;
  std::function<void(std::chrono::milliseconds delay, std::function<void()> job)> post_after;
  // A line for the log about saves refused because the file is full: on the loop, the first at
  // once, then at most one per `report_interval` with the number refused since the last line.
  std::function<void(std::string_view line)> report;
  std::chrono::milliseconds report_interval{60'000};
};

// Saves off the event loop. `save` is called on the loop; the file is read and written by a job
// handed to `to_workers`, and each caller's `done` runs back on the loop through `to_loop`,
// in the order of the calls. Saves that arrive while a write is in flight, or before
// `min_spacing` has passed since the last one, wait and then go out together in the next
// single write (save_custom_names): a stream of saves costs at most one write of the file per
// `min_spacing`, however many saves it carries.
class CustomNamesSaver {
 public:
  using Post = std::function<void(std::function<void()> job)>;
  using Done = std::function<void(CustomNameOutcome outcome)>;

  CustomNamesSaver(Post to_workers, Post to_loop, GameNameTable& table = GAME_NAME_MAPPING,
                   std::filesystem::path file = std::filesystem::path(CUSTOM_NAMES_FILE),
                   CustomNamesFileWriter write = {}, CustomNamesSaverOptions options = {});

  void save(std::string executable, std::string name, Done done);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace zs
