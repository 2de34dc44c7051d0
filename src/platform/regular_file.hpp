// Whole-file reads and writes of the program's own small files (the settings file, the custom
// names file). Only regular files are read or written, and opening never waits: a FIFO, a
// device or a folder standing at the path is reported at once instead of holding the caller.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace zs::platform {

// The error of a path that holds something other than a regular file.
inline const std::error_category& regular_file_category() noexcept {
  static const struct Category final : std::error_category {
    const char* name() const noexcept override { return "regular_file"; }
    std::string message(int) const override { return "not a regular file"; }
  } category;
  return category;
}
inline std::error_code not_a_regular_file() noexcept { return {1, regular_file_category()}; }

struct FileRead {
  enum class Status { ok, absent, failed };
  Status status = Status::failed;
  std::string bytes;      // ok: the whole content
  std::error_code error;  // failed: why (not_a_regular_file() when the path holds no regular file)
};

// Reads the whole of `file`. Absent: nothing at the path, or a folder on the way is missing.
FileRead read_regular_file(const std::filesystem::path& file);

// Outcome of a write: `error` empty when the whole content was written, else the OS reason and
// the step that failed ("open", "write", "sync" or "close").
struct FileWrite {
  std::error_code error;
  std::string_view step;
};

// Outcome of write_new_regular_file: as FileWrite, and the file the content went to once it was
// made (the path asked for, or on Windows a name beside it); empty when nothing was made.
struct NewFileWrite {
  std::error_code error;
  std::string_view step;
  std::filesystem::path made;
};

// Creates `file`, or cuts it to zero length, and writes `bytes` as its whole content. A path
// that holds anything but a regular file fails at "open" and is left alone.
FileWrite write_regular_file(const std::filesystem::path& file, std::string_view bytes);

// The temporary file of a save: writes `bytes` as the whole content of a file that this call
// creates anew (exclusively, never through a link), and flushes it to the disk ("sync") before
// closing it. A folder, a FIFO or a device at the name fails at "open" and is left alone. A
// regular file (one a crash left behind) or a link at the name never blocks the save and is
// never written: on Linux it is removed first (unlink removes a link, never what it points at);
// on Windows it is left in place and the content goes to a new name beside it,
// "<file>.<8 hex digits>" (removing a link by its name cannot be trusted everywhere: Wine's
// DeleteFileW removes the file a Unix link points at). `made` names the file written.
NewFileWrite write_new_regular_file(const std::filesystem::path& file, std::string_view bytes);

// Renames the complete file `from` over `to`, replacing the file there, and makes the new name
// last through a power loss: on Linux the folder is flushed after the rename (a folder the file
// system cannot flush does not fail the replacement, which is done by then); on Windows the move
// is made write-through.
std::error_code replace_regular_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace zs::platform
