#include "readers/custom_names.hpp"

#include "common/log_throttle.hpp"
#include "json/indented_ascii.hpp"
#include "json/utf8.hpp"
#include "readers/game_name.hpp"

#include <iostream>
#include <system_error>
#include <utility>

namespace zs {

namespace fs = std::filesystem;

GameNameTable GAME_NAME_MAPPING;

namespace {

using Members = Json::object_t::Container;  // the member list under the object type's search

std::string path_text(const fs::path& p) {
  const auto u8 = p.u8string();
  return std::string(u8.begin(), u8.end());
}

void console_line(std::string_view text) { std::cout << text << std::endl; }

enum class FileState {
  absent,
  unreadable,     // exists, but is no regular file, or opening or reading it failed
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
  platform::FileRead read = platform::read_regular_file(file);
  switch (read.status) {
    case platform::FileRead::Status::absent: out.state = FileState::absent; return out;
    case platform::FileRead::Status::failed:
      out.state = FileState::unreadable;
      out.error = read.error;
      return out;
    case platform::FileRead::Status::ok: break;
  }
  out.bytes = std::move(read.bytes);
  // The parser would skip a byte-order mark; a file that starts with one counts as not JSON.
  if (out.bytes.starts_with("\xEF\xBB\xBF")) {
    out.state = FileState::invalid;
    return out;
  }
  try {
    Json value = json::parse(out.bytes);
    if (!value.is_object()) {
      out.state = FileState::not_an_object;
      return out;
    }
    out.members = std::move(value);
    out.state = FileState::object;
  } catch (const std::invalid_argument&) {
    // Malformed, or nested past the parser's bound.
    out.state = FileState::invalid;
  }
  return out;
}

// Writes `bytes` to `file` through `file`.tmp renamed over it, so the previous content stays whole
// until the new one is complete and on the disk. The temporary file is made anew: a link
// planted at its name is never followed (platform::write_new_regular_file). The error names the file, the step and the
// reason, e.g. "cannot write custom_game_names.json.tmp: No space left on device".
void replace_file_content(const fs::path& file, std::string_view bytes, const CustomNamesFileWriter& write) {
  fs::path tmp = file;
  tmp += ".tmp";
  platform::NewFileWrite written;
  if (write) {
    const platform::FileWrite by_test = write(tmp, bytes);
    written = {by_test.error, by_test.step, tmp};
  } else {
    written = platform::write_new_regular_file(tmp, bytes);
  }
  // The file written: the temporary name, or the one beside it the platform chose.
  const fs::path& made = written.made;
  if (written.error) {
    if (written.step == "open") {
      // Nothing of ours was made: whatever stands at the path stays.
      throw std::system_error(written.error, "cannot open " + path_text(tmp) + " for writing");
    }
    std::error_code ignored;
    fs::remove(made, ignored);
    throw std::system_error(written.error, "cannot " + std::string(written.step) + " " + path_text(made));
  }
  if (const std::error_code ec = platform::replace_regular_file(made, file)) {
    std::error_code ignored;
    fs::remove(made, ignored);
    throw std::system_error(ec, "cannot replace " + path_text(file));
  }
}

// Key -> position in `members`, built once for a batch of saves.
using MemberIndex = std::map<std::string, std::size_t, std::less<>>;

std::optional<std::size_t> find_member(const Members& members, const std::string& key, const MemberIndex* index) {
  if (index) {
    const auto it = index->find(key);
    if (it == index->end()) return std::nullopt;
    return it->second;
  }
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (members[i].first == key) return i;
  }
  return std::nullopt;
}

// Bytes of `text` as the file writes it, quotes included.
std::size_t quoted_bytes(std::string_view text, std::string& scratch) {
  scratch.clear();
  json::append_ascii_string(scratch, text);
  return scratch.size();
}

// One member's share of the file: its line "    "key": "value"" and the ",\n" (or the "\n"
// before the closing brace) that follows it.
std::size_t member_bytes(std::size_t quoted_key, std::size_t quoted_value) { return 4 + quoted_key + 2 + quoted_value + 2; }

void check_length(std::string_view what, std::string_view text) {
  if (utf8::count_characters(text) > MAX_CUSTOM_NAME_LENGTH) {
    throw CustomNameRefused(std::string(what) + " is longer than " + std::to_string(MAX_CUSTOM_NAME_LENGTH) +
                            " characters");
  }
}

}  // namespace

// The body of every save: one read-modify-write-merge under the table's lock.
struct CustomNamesBatch {
  static std::vector<CustomNameOutcome> run(std::span<const CustomNameSave> saves, GameNameTable& table,
                                            const fs::path& file, const CustomNamesFileWriter& write) {
    std::vector<CustomNameOutcome> outcomes(saves.size());
    // Bounds of the request itself, before the file is looked at.
    std::vector<bool> pending(saves.size(), false);
    bool any_pending = false;
    for (std::size_t i = 0; i < saves.size(); ++i) {
      try {
        check_length("executable", saves[i].executable);
        check_length("name", saves[i].name);
        pending[i] = true;
        any_pending = true;
      } catch (...) {
        outcomes[i].error = std::current_exception();
      }
    }
    if (!any_pending) return outcomes;

    // The lock covers the whole load-modify-write-merge, so two saves cannot lose each other's
    // member.
    std::lock_guard lock(table.mutex_);
    FileContent content = read_file(file);
    if (content.state == FileState::not_an_object) {
      const auto error = std::make_exception_ptr(
          CustomNamesNotAnObject(path_text(file) + " does not hold a JSON object"));
      for (std::size_t i = 0; i < saves.size(); ++i) {
        if (pending[i]) outcomes[i].error = error;
      }
      return outcomes;
    }
    try {
      if (content.state == FileState::unreadable) {
        // Its content cannot be kept, so it is not replaced either.
        throw std::system_error(content.error, "cannot read " + path_text(file));
      }
      Members& members = content.members.get_ref<Json::object_t&>();
      std::optional<MemberIndex> index;
      if (saves.size() > 1) {
        index.emplace();
        for (std::size_t i = 0; i < members.size(); ++i) index->emplace(members[i].first, i);
      }
      // The size of the file as it will be written, kept up to date save by save: a save that
      // would take it past the bound is refused, unless it does not make it grow.
      std::size_t bytes = custom_names_file_bytes(content.members);
      std::string scratch;
      const auto refuse_full = [&](std::size_t i) {
        outcomes[i].error = std::make_exception_ptr(CustomNamesFull(
            "the custom names file is full: " + path_text(file.filename()) + " may hold at most " +
            std::to_string(MAX_CUSTOM_NAMES_FILE_BYTES) +
            " bytes; a game already named can still be renamed within that size"));
        pending[i] = false;
      };
      const auto fits = [&](std::size_t after) { return after <= MAX_CUSTOM_NAMES_FILE_BYTES || after <= bytes; };
      bool changed = false;
      for (std::size_t i = 0; i < saves.size(); ++i) {
        if (!pending[i]) continue;
        std::string key = unicode_lower(saves[i].executable);
        if (const auto at = find_member(members, key, index ? &*index : nullptr)) {
          Json& value = members[*at].second;
          std::size_t after = 0;
          if (value.is_string()) {
            after = bytes - quoted_bytes(value.get_ref<const std::string&>(), scratch) +
                    quoted_bytes(saves[i].name, scratch);
          } else {
            // A hand edit left another kind of value: count the file again with the new one.
            Json old = std::exchange(value, Json(saves[i].name));
            after = custom_names_file_bytes(content.members);
            value = std::move(old);
          }
          if (!fits(after)) {
            refuse_full(i);
            continue;
          }
          value = saves[i].name;  // replaced in place
          bytes = after;
        } else if (members.size() >= MAX_CUSTOM_NAMES) {
          outcomes[i].error = std::make_exception_ptr(CustomNameRefused(
              "at most " + std::to_string(MAX_CUSTOM_NAMES) + " custom names can be stored"));
          pending[i] = false;
          continue;
        } else {
          const std::size_t after = bytes + member_bytes(quoted_bytes(key, scratch), quoted_bytes(saves[i].name, scratch));
          if (!fits(after)) {
            refuse_full(i);
            continue;
          }
          bytes = after;
          if (index) index->emplace(key, members.size());
          members.emplace_back(std::move(key), Json(saves[i].name));  // added at the end
        }
        changed = true;
      }
      if (!changed) return outcomes;
      if (content.state == FileState::invalid) {
        // Keep what a hand edit broke before the file is replaced with the members we know.
        fs::path backup = file;
        backup += ".bak";
        replace_file_content(backup, content.bytes, write);
      }
      replace_file_content(file, json::to_indented_ascii(content.members), write);
      GameNameTable::merge_into(table.map_, content.members);
      for (std::size_t i = 0; i < saves.size(); ++i) {
        if (pending[i]) outcomes[i].stored = true;
      }
    } catch (const std::exception& e) {
      // One message for the one file operation that failed; every save it carried is lost.
      console_line(std::string("Error saving custom name: ") + e.what());
    }
    return outcomes;
  }
};

std::size_t custom_names_file_bytes(const Json& members) {
  if (!members.is_object() || members.empty()) return 2;  // {}
  std::size_t bytes = 2;  // "{\n", and "}" after the last member's "\n"
  std::string scratch;
  for (const auto& [key, value] : members.items()) {
    std::size_t value_bytes = 0;
    if (value.is_string()) {
      value_bytes = quoted_bytes(value.get_ref<const std::string&>(), scratch);
    } else {
      // Nested values take the indentation of their depth: measure the member as written.
      Json one = Json::object();
      one[key] = value;
      bytes += json::to_indented_ascii(one).size() - 4 + 2;  // without its braces' lines, with the separator
      continue;
    }
    bytes += member_bytes(quoted_bytes(key, scratch), value_bytes);
  }
  return bytes;
}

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
                      const fs::path& file, const CustomNamesFileWriter& write) {
  const CustomNameSave save{std::string(executable), std::string(name)};
  CustomNameOutcome outcome = CustomNamesBatch::run(std::span(&save, 1), table, file, write).front();
  if (outcome.error) std::rethrow_exception(outcome.error);
  return outcome.stored;
}

std::vector<CustomNameOutcome> save_custom_names(std::span<const CustomNameSave> saves, GameNameTable& table,
                                                 const fs::path& file, const CustomNamesFileWriter& write) {
  return CustomNamesBatch::run(saves, table, file, write);
}

// Touched only on the loop, except `table`, `file` and `write`, which the worker's job reads
// (the table under its own lock).
struct CustomNamesSaver::State : std::enable_shared_from_this<CustomNamesSaver::State> {
  State(Post workers, Post loop, GameNameTable& names, fs::path path, CustomNamesFileWriter writer,
        CustomNamesSaverOptions pacing)
      : to_workers(std::move(workers)), to_loop(std::move(loop)), table(names), file(std::move(path)),
        write(std::move(writer)), options(std::move(pacing)), full_refusals(options.report_interval) {
    if (!options.now) options.now = [] { return CustomNamesSaverOptions::Clock::now(); };
  }

  Post to_workers;
  Post to_loop;
  GameNameTable& table;
  const fs::path file;
  const CustomNamesFileWriter write;
  CustomNamesSaverOptions options;

  bool in_flight = false;
  bool start_later = false;  // a delayed start is posted
  std::optional<CustomNamesSaverOptions::Clock::time_point> last_write_end;
  std::vector<CustomNameSave> waiting;
  std::vector<Done> waiting_done;
  LogThrottle full_refusals;

  // Starts the next write now, or once min_spacing has passed since the last one ended.
  void schedule() {
    if (in_flight || start_later || waiting.empty()) return;
    if (options.min_spacing.count() > 0 && last_write_end && options.post_after) {
      const auto since = options.now() - *last_write_end;
      if (since < options.min_spacing) {
        start_later = true;
        const auto rest = std::chrono::ceil<std::chrono::milliseconds>(options.min_spacing - since);
        options.post_after(rest, [self = shared_from_this()] {
          self->start_later = false;
          self->schedule();
        });
        return;
      }
    }
    start();
  }

  // Hands every waiting save to one job.
  void start() {
    in_flight = true;
    auto saves = std::make_shared<std::vector<CustomNameSave>>(std::move(waiting));
    auto done = std::make_shared<std::vector<Done>>(std::move(waiting_done));
    waiting.clear();
    waiting_done.clear();
    to_workers([self = shared_from_this(), saves, done] {
      auto outcomes = std::make_shared<std::vector<CustomNameOutcome>>();
      try {
        *outcomes = save_custom_names(*saves, self->table, self->file, self->write);
      } catch (...) {
        // Out of memory or the like: every save of the batch learns of it.
        outcomes->assign(saves->size(), CustomNameOutcome{false, std::current_exception()});
      }
      self->to_loop([self, done, outcomes] { self->finish(*done, *outcomes); });
    });
  }

  void report_full(const std::vector<CustomNameOutcome>& outcomes) {
    std::size_t full = 0;
    for (const auto& o : outcomes) {
      if (!o.error) continue;
      try {
        std::rethrow_exception(o.error);
      } catch (const CustomNamesFull&) {
        ++full;
      } catch (...) {
      }
    }
    if (full == 0 || !options.report) return;
    if (const std::size_t told = full_refusals.note(options.now(), full)) {
      options.report("Custom names refused: " + std::to_string(told) + " save(s) would have grown " +
                     path_text(file.filename()) + " past " + std::to_string(MAX_CUSTOM_NAMES_FILE_BYTES) +
                     " bytes");
    }
  }

  void finish(std::vector<Done>& done, std::vector<CustomNameOutcome>& outcomes) {
    in_flight = false;
    last_write_end = options.now();
    report_full(outcomes);
    // The saves that came meanwhile go out next (at once, or after min_spacing), before the
    // callers hear back (a caller may save again from its `done`; that one then waits for the
    // next write).
    schedule();
    for (std::size_t i = 0; i < done.size(); ++i) {
      try {
        if (done[i]) done[i](std::move(outcomes[i]));
      } catch (...) {
        // A caller's failure is its own; the others still hear back.
      }
    }
  }
};

CustomNamesSaver::CustomNamesSaver(Post to_workers, Post to_loop, GameNameTable& table, fs::path file,
                                   CustomNamesFileWriter write, CustomNamesSaverOptions options)
    : state_(std::make_shared<State>(std::move(to_workers), std::move(to_loop), table, std::move(file),
                                     std::move(write), std::move(options))) {}

void CustomNamesSaver::save(std::string executable, std::string name, Done done) {
  state_->waiting.push_back(CustomNameSave{std::move(executable), std::move(name)});
  state_->waiting_done.push_back(std::move(done));
  state_->schedule();
}

}  // namespace zs
