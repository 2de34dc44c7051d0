#include "readers/custom_names.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/executor_work_guard.hpp>

#include <gtest/gtest.h>

#include "readers/custom_names_fixture.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace zs {
namespace {

namespace fs = std::filesystem;

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

using test::custom_names;












std::string repeat(std::string_view unit, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += unit;
  return out;
}

std::string what_of(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  }
}





TEST_F(custom_names, file_that_is_not_regular_is_not_waited_on) {
  // A FIFO with no writer: opening it for reading the usual way waits for ever.
  ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0);
  EXPECT_EQ(load_custom_names(file_), Json::object());
  load_game_name_mapping(table_, file_);
  EXPECT_EQ(table_.size(), 41u);

  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(save_custom_name("cs2", "Mine", table_, file_));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Error saving custom name: cannot read " + file_.string() + ": not a regular file\n");
  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));  // left in place
  EXPECT_EQ(table_.find("cs2"), "Counter-Strike 2");

  // A FIFO at the temporary file's place fails the write at once as well.
  fs::remove(file_);
  ASSERT_EQ(::mkfifo(tmp().c_str(), 0600), 0);
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(save_custom_name("cs2", "Mine", table_, file_));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Error saving custom name: cannot open " + tmp().string() + " for writing: not a regular file\n");
  EXPECT_FALSE(fs::exists(file_));
}


// The loop of a test: an io_context run on this thread, with a worker pool beside it.
struct SaverHarness {
  boost::asio::io_context loop;
  // The loop waits for the workers' answers even while it has nothing else to do.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> busy = boost::asio::make_work_guard(loop);
  boost::asio::thread_pool workers{2};
  CustomNamesSaver saver;

  SaverHarness(GameNameTable& table, const fs::path& file, CustomNamesFileWriter write)
      : saver([this](std::function<void()> job) { boost::asio::post(workers, std::move(job)); },
              [this](std::function<void()> job) { boost::asio::post(loop, std::move(job)); }, table, file,
              std::move(write)) {}
  ~SaverHarness() { workers.join(); }
};




}  // namespace
}  // namespace zs
