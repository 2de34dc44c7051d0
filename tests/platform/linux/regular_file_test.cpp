/*
 * Checks that reading and writing refuse a FIFO, a folder and a device with one and the same
 * error, and that the FIFO does not make them wait.
 */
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
  // The null device opens and reads without trouble, so it takes a look at the file type to refuse
  // it.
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
  // The refused write must not have put a plain file in the FIFO's place.
  EXPECT_TRUE(fs::is_fifo(fifo));
}


}  // namespace
}  // namespace zs::platform
