#include "platform/regular_file.hpp"

#include "support/files.hpp"

#include <gtest/gtest.h>

#include "platform/regular_file_fixture.hpp"

#include <fstream>


namespace zs::platform {
namespace {

namespace fs = std::filesystem;

using test::read_file;
using test::regular_file;
using test::write_file;

TEST_F(regular_file, reads_and_writes_whole_files) {
  const fs::path file = root_ / "a.json";
  EXPECT_EQ(read_regular_file(file).status, FileRead::Status::absent);
  // A missing folder reads as absent too, though a write into it fails at its open step.
  EXPECT_EQ(read_regular_file(root_ / "missing" / "a.json").status, FileRead::Status::absent);

  const std::string content(200 * 1024, 'x');  // more than one read
  EXPECT_FALSE(write_regular_file(file, content).error);
  FileRead read = read_regular_file(file);
  EXPECT_EQ(read.status, FileRead::Status::ok);
  EXPECT_EQ(read.bytes, content);

  EXPECT_FALSE(write_regular_file(file, "short").error);  // cut to the new length
  EXPECT_EQ(read_regular_file(file).bytes, "short");
}


TEST_F(regular_file, failures_carry_step_and_reason) {
  const FileWrite missing_folder = write_regular_file(root_ / "missing" / "a.json", "x");
  EXPECT_EQ(missing_folder.step, "open");
  EXPECT_EQ(missing_folder.error, std::errc::no_such_file_or_directory);
}

// The temporary file of a save is made anew by the call: neither what a crash left at the name
// nor a second name of someone else's file (a hard link), which a plain truncating open would
// cut and overwrite, blocks it or is written. The content is whole after the call, and the
// rename puts it in place.
TEST_F(regular_file, new_file_takes_the_place_of_what_stood_at_the_name) {
  const fs::path outside = root_ / "outside.json";  // a file of its own, not the temporary name
  write_file(outside, "owner's content");
  const fs::path tmp = root_ / "a.json.tmp";
  const fs::path file = root_ / "a.json";
  struct Case {
    const char* what;
    void (*plant)(const fs::path& tmp, const fs::path& outside);
  };
  const Case cases[] = {
      {"nothing", [](const fs::path&, const fs::path&) {}},
      {"stale file of a crash", [](const fs::path& t, const fs::path&) { write_file(t, std::string(5000, 'z')); }},
      {"empty stale file", [](const fs::path& t, const fs::path&) { write_file(t, ""); }},
      {"hard link to another file", [](const fs::path& t, const fs::path& o) { fs::create_hard_link(o, t); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(tmp);
    c.plant(tmp, outside);
    const NewFileWrite written = write_new_regular_file(tmp, "{\"k\": 1}");
    ASSERT_FALSE(written.error) << written.step << ": " << written.error.message();
    ASSERT_FALSE(written.made.empty());
    EXPECT_EQ(written.made.parent_path(), root_);
    EXPECT_TRUE(written.made.filename().string().starts_with("a.json.tmp")) << written.made.string();
    EXPECT_EQ(read_file(written.made), "{\"k\": 1}");
    EXPECT_EQ(read_file(outside), "owner's content");
    EXPECT_FALSE(replace_regular_file(written.made, file));
    EXPECT_EQ(read_file(file), "{\"k\": 1}");
    EXPECT_FALSE(fs::exists(written.made));
    EXPECT_EQ(read_file(outside), "owner's content");
  }
  // The only names left: the file, the other file, and (Windows) what stood at the name.
  for (const auto& entry : fs::directory_iterator(root_)) {
    EXPECT_TRUE(entry.path() == file || entry.path() == outside || entry.path() == tmp) << entry.path().string();
  }
}

TEST_F(regular_file, new_file_failures_carry_step_and_reason) {
  const NewFileWrite missing_folder = write_new_regular_file(root_ / "missing" / "a.json.tmp", "x");
  EXPECT_EQ(missing_folder.step, "open");
  EXPECT_EQ(missing_folder.error, std::errc::no_such_file_or_directory);

  // A folder at the name is no file of ours: it stays, and nothing is written.
  const fs::path folder = root_ / "b.json.tmp";
  fs::create_directory(folder);
  write_file(folder / "inside", "kept");
  const NewFileWrite in_the_way = write_new_regular_file(folder, "x");
  EXPECT_EQ(in_the_way.step, "open");
  EXPECT_EQ(in_the_way.error, not_a_regular_file());
  EXPECT_EQ(read_file(folder / "inside"), "kept");

  // A replacement whose source is gone leaves the file it would have replaced.
  write_file(root_ / "c.json", "old");
  EXPECT_EQ(replace_regular_file(root_ / "c.json.tmp", root_ / "c.json"), std::errc::no_such_file_or_directory);
  EXPECT_EQ(read_file(root_ / "c.json"), "old");
}

}  // namespace
}  // namespace zs::platform
