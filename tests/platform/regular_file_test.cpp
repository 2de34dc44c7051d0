#include "platform/regular_file.hpp"

#include "support/files.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

namespace zs::platform {
namespace {

namespace fs = std::filesystem;

class regular_file : public test::TempFolderTest {
 protected:
  regular_file() : TempFolderTest("zs_regular_file_") {}
};

TEST_F(regular_file, reads_and_writes_whole_files) {
  const fs::path file = root_ / "a.json";
  EXPECT_EQ(read_regular_file(file).status, FileRead::Status::absent);
  EXPECT_EQ(read_regular_file(root_ / "missing" / "a.json").status, FileRead::Status::absent);

  const std::string content(200 * 1024, 'x');  // more than one read
  EXPECT_FALSE(write_regular_file(file, content).error);
  FileRead read = read_regular_file(file);
  EXPECT_EQ(read.status, FileRead::Status::ok);
  EXPECT_EQ(read.bytes, content);

  EXPECT_FALSE(write_regular_file(file, "short").error);  // cut to the new length
  EXPECT_EQ(read_regular_file(file).bytes, "short");
}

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
  }
  EXPECT_TRUE(fs::is_fifo(fifo));
}

TEST_F(regular_file, failures_carry_step_and_reason) {
  const FileWrite missing_folder = write_regular_file(root_ / "missing" / "a.json", "x");
  EXPECT_EQ(missing_folder.step, "open");
  EXPECT_EQ(missing_folder.error, std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace zs::platform
