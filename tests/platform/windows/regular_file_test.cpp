#include "platform/regular_file.hpp"

#include "platform/process_env.hpp"

#include "support/windows_programs.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace zs::platform {
namespace {

namespace fs = std::filesystem;

std::string content_of(const fs::path& file) {
  const FileRead read = read_regular_file(file);
  EXPECT_EQ(read.status, FileRead::Status::ok) << file.string() << ": " << read.error.message();
  return read.bytes;
}

// Links planted at the temporary names of a save, made from the Unix side (Wine makes none of
// its own) in the folder that ZS_PLANTED_LINKS names; the CTest entry
// platform_windows.planted_links (tests/platform/windows/planted_links_test.sh) lays it out:
//   outside/owned.txt      "owner's content", the file of someone else
//   save/a.json.tmp   ->   outside/owned.txt
//   save/b.json.tmp   ->   outside/absent.txt (dangling)
// Each save must leave the link's target as it was, the link in place (removing it through Wine
// would remove its target) and put its own content in place.
TEST(regular_file_windows, links_planted_at_the_new_file_name_are_not_followed) {
  const auto folder_text = get_env("ZS_PLANTED_LINKS");
  if (!folder_text) GTEST_SKIP() << "run by the CTest entry that plants the links";
  const fs::path folder = test::win::from_build_path(*folder_text);
  const fs::path owned = folder / "outside" / "owned.txt";
  // The link is live: reading through it reaches the other file.
  ASSERT_EQ(content_of(folder / "save" / "a.json.tmp"), "owner's content");

  for (const char* name : {"a.json", "b.json"}) {
    SCOPED_TRACE(name);
    const fs::path file = folder / "save" / name;
    fs::path tmp = file;
    tmp += ".tmp";
    const NewFileWrite written = write_new_regular_file(tmp, "new content");
    ASSERT_FALSE(written.error) << written.step << ": " << written.error.message();
    EXPECT_NE(written.made, tmp);  // the taken name is passed by
    EXPECT_FALSE(replace_regular_file(written.made, file));
    EXPECT_EQ(content_of(file), "new content");
    EXPECT_EQ(content_of(owned), "owner's content");
    EXPECT_FALSE(fs::exists(folder / "outside" / "absent.txt"));
  }
}

}  // namespace
}  // namespace zs::platform
