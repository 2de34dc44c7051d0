// The fixture that custom_names_test.cpp and linux/custom_names_test.cpp share (one fixture type per suite).
#pragma once

#include "readers/custom_names.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

namespace zs::test {

// A folder of its own per test, holding the custom names file.
class custom_names : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    dir_ = std::filesystem::temp_directory_path() /
           ("zs_custom_names_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    file_ = dir_ / "custom_game_names.json";
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::filesystem::path bak() const { return std::filesystem::path(file_.string() + ".bak"); }
  std::filesystem::path tmp() const { return std::filesystem::path(file_.string() + ".tmp"); }

  std::filesystem::path dir_;
  std::filesystem::path file_;
  GameNameTable table_;
};

}  // namespace zs::test
