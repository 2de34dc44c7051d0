#include "platform/regular_file.hpp"

#include "support/files.hpp"

#include <gtest/gtest.h>

#include "platform/regular_file_fixture.hpp"

#include <fstream>

#include <sys/stat.h>

namespace zs::platform {
namespace {

namespace fs = std::filesystem;

using test::regular_file;


TEST_F(regular_file, what_is_not_a_regular_file_is_refused_without_waiting) {
  const fs::path fifo = root_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // no writer and no reader: a plain open waits
  const fs::path folder = root_ / "folder";
  fs::create_directory(folder);
  for (const fs::path& path : {fifo, folder, fs::path("/dev/null")}) {
    SCOPED_TRACE(path.string());
    const FileRead read = read_regular_file(path);
    EXPECT_EQ(read.status, FileRead::Status::failed);
    EXPECT_EQ(read.error, not_a_regular_file());
    EXPECT_EQ(read.error.message(), "not a regular file");
    const FileWrite write = write_regular_file(path, "x");
    EXPECT_EQ(write.error, not_a_regular_file());
    EXPECT_EQ(write.step, "open");
    const NewFileWrite fresh = write_new_regular_file(path, "x");
    EXPECT_EQ(fresh.error, not_a_regular_file());
    EXPECT_EQ(fresh.step, "open");
  }
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

// On Linux a file a crash left at the temporary name is removed and the name used again, so no
// leftovers pile up.
TEST_F(regular_file, stale_file_at_the_new_file_name_is_replaced) {
  const fs::path tmp = root_ / "a.json.tmp";
  test::write_file(tmp, std::string(5000, 'z'));
  const NewFileWrite written = write_new_regular_file(tmp, "new");
  ASSERT_FALSE(written.error) << written.step << ": " << written.error.message();
  EXPECT_EQ(written.made, tmp);
  EXPECT_EQ(test::read_file(tmp), "new");
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1);
}

// A link planted at the temporary name is never followed: only the link goes, and what it
// points at (a file of someone else, a folder, nothing) is as it was.
TEST_F(regular_file, link_at_the_new_file_name_is_removed_not_followed) {
  const fs::path outside = root_ / "outside";
  fs::create_directory(outside);
  const fs::path target = outside / "owned.txt";
  test::write_file(target, "owner's content");
  const fs::path tmp = root_ / "a.json.tmp";
  const struct {
    const char* what;
    fs::path points_at;
  } cases[] = {
      {"link to a file", target},
      {"link to a folder", outside},
      {"dangling link", outside / "absent.txt"},
      {"link to /dev/null", "/dev/null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(tmp);
    fs::create_symlink(c.points_at, tmp);
    const NewFileWrite written = write_new_regular_file(tmp, "new");
    ASSERT_FALSE(written.error) << written.step << ": " << written.error.message();
    EXPECT_EQ(written.made, tmp);  // on Linux the link goes and the name is used
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(tmp)));
    EXPECT_EQ(test::read_file(tmp), "new");
    EXPECT_EQ(test::read_file(target), "owner's content");
    EXPECT_FALSE(fs::exists(outside / "absent.txt"));
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
  }
}


}  // namespace
}  // namespace zs::platform
