/*
 * One test asks about the same folder before and after an AppxManifest.xml is written into it, so
 * the answer has to come from a fresh look at the disk and not from a remembered result.
 */
#include "shell/auto_start.hpp"

#include <gtest/gtest.h>

#include "support/files.hpp"

#include <filesystem>
#include <fstream>

namespace zs {
namespace {

class auto_start_package : public test::TempFolderTest {
 protected:
  auto_start_package() : TempFolderTest("zs_auto_start_") {}
};

TEST_F(auto_start_package, packaged_exactly_when_the_manifest_lies_beside_the_executable) {
  const auto folder = root_ / "app";
  std::filesystem::create_directories(folder);
  EXPECT_FALSE(is_msix_packaged_in(folder));
  std::ofstream(folder / "AppxManifest.xml") << "<Package/>";
  EXPECT_TRUE(is_msix_packaged_in(folder));
  EXPECT_FALSE(is_msix_packaged());  // the test executable has no manifest beside it
}

}  // namespace
}  // namespace zs
