// The fixture that settings_test.cpp and linux/settings_test.cpp share (one fixture type per suite).
#pragma once

#include "support/files.hpp"

#include <filesystem>

namespace zs::test {

class settings_file : public test::TempFolderTest {
 protected:
  settings_file() : TempFolderTest("zs_settings_") {}
  std::filesystem::path config() const { return root_ / "config.json"; }
};

}  // namespace zs::test
