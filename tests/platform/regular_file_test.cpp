/*
 * Takes one file through absence, a large write, a read and a shorter overwrite, then checks what
 * a failed write reports. Errors come back in the result, so the tests compare status, step and
 * error.
 */
#include "platform/regular_file.hpp"

#include "support/files.hpp"

#include <gtest/gtest.h>

#include "platform/regular_file_fixture.hpp"

#include <fstream>


namespace zs::platform {
namespace {

namespace fs = std::filesystem;

using test::regular_file;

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

}  // namespace
}  // namespace zs::platform
