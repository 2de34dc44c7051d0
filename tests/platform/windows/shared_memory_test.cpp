// Named memory that another program (the stand-in fake_afterburner) creates, opened read-only.
// Each test names its memory after its own process, so parallel runs in one session never meet.
#include "platform/shared_memory.hpp"

#include "readers/mahm_fixture.hpp"

#include <gtest/gtest.h>

#include "support/windows_programs.hpp"

#include <chrono>
#include <string>
#include <variant>

namespace zs::platform {
namespace {

using namespace std::chrono_literals;

using test::win::MemoryWriter;
using test::win::unique_name;

TEST(shared_memory_windows, views_of_another_programs_memory) {
  const std::string name = unique_name("MAHMSharedMemory");
  const auto fixture = test::known_machine_fixture().bytes();
  MemoryWriter writer("fake_afterburner", name);
  ASSERT_TRUE(writer.ready) << writer.process.seen();

  auto view = open_shared_memory(name, fixture.size());
  ASSERT_EQ(view->bytes().size(), fixture.size());
  EXPECT_TRUE(std::equal(fixture.begin(), fixture.end(), view->bytes().begin()));
  EXPECT_TRUE(open_shared_memory(name, 0)->bytes().empty());
  // Larger than the memory (a whole number of pages larger, so no rounding hides it): an error
  // that names the memory, and not "missing".
  try {
    open_shared_memory(name, fixture.size() + 65536);
    ADD_FAILURE() << "mapped past the end";
  } catch (const SharedMemoryNotFound&) {
    ADD_FAILURE() << "too small is not missing";
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
  }

  // The memory lives while any handle to it is open: after the writer has gone, the view made
  // before keeps it, and with it the name; once the last view is dropped it is gone.
  writer.process.terminate();
  EXPECT_EQ(view->bytes()[0], fixture[0]);
  EXPECT_EQ(open_shared_memory(name, 16)->bytes().size(), 16u);
  view.reset();
  EXPECT_THROW(open_shared_memory(name, 16), SharedMemoryNotFound);
}

}  // namespace
}  // namespace zs::platform
