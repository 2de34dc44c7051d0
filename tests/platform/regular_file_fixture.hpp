// The fixture that regular_file_test.cpp and linux/regular_file_test.cpp share (one fixture type per suite).
#pragma once

#include "support/files.hpp"

namespace zs::test {

class regular_file : public test::TempFolderTest {
 protected:
  regular_file() : TempFolderTest("zs_regular_file_") {}
};

}  // namespace zs::test
