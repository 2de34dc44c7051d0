/*
 * Opens shared-memory objects by name and checks the size, content and lifetime of the view. Each
 * object comes from ShmTestObject, which plays the owning program: it creates the name, writes
 * through its own mapping and removes the name when destroyed. The tests cover views that are
 * full, partial, too large, empty and older than the removal of the name.
 */
#include "platform/shared_memory.hpp"

#include "platform/linux/shm_test_object.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace zs::platform {
namespace {

std::vector<std::byte> pattern(std::size_t n) {
  std::vector<std::byte> out(n);
  // Neighbouring bytes differ and the first is 1, so a zeroed or slightly shifted view does not
  // match. Byte 3 is 3 * 7 + 1 = 22; values wrap at 256.
  for (std::size_t i = 0; i < n; ++i) out[i] = std::byte{static_cast<unsigned char>(i * 7 + 1)};
  return out;
}

TEST(shared_memory, maps_the_first_bytes) {
  test::ShmTestObject object("zs_shm_test", 4096);
  const auto content = pattern(4096);
  object.write(content);

  const auto whole = open_shared_memory(object.name(), 4096);
  ASSERT_EQ(whole->bytes().size(), 4096u);
  EXPECT_TRUE(std::equal(content.begin(), content.end(), whole->bytes().begin()));

  const auto probe = open_shared_memory(object.name(), 1024);
  ASSERT_EQ(probe->bytes().size(), 1024u);
  EXPECT_TRUE(std::equal(content.begin(), content.begin() + 1024, probe->bytes().begin()));

  // The view follows what the owner writes later.
  const std::byte changed[] = {std::byte{0xAB}};
  object.write(changed, 10);
  EXPECT_EQ(whole->bytes()[10], std::byte{0xAB});
}

TEST(shared_memory, missing_object_is_not_found) {
  EXPECT_THROW(open_shared_memory("zs_shm_test_no_such_object_at_all", 16), SharedMemoryNotFound);
}

TEST(shared_memory, view_never_reaches_past_the_object) {
  test::ShmTestObject object("zs_shm_test", 100);
  // One byte too many would still fall in the object's last page and read as zero, so the size has
  // to be compared before mapping. The other sizes go further past the end.
  for (const std::size_t size : {std::size_t{101}, std::size_t{4096}, std::size_t{1} << 40}) {
    try {
      open_shared_memory(object.name(), size);
      ADD_FAILURE() << "mapped " << size << " bytes of a 100-byte object";
    } catch (const SharedMemoryNotFound&) {
      ADD_FAILURE() << "too small is not missing";
    } catch (const std::system_error& e) {
      EXPECT_NE(std::string(e.what()).find(object.name()), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(open_shared_memory(object.name(), 100)->bytes().size(), 100u);
}

TEST(shared_memory, empty_view_still_needs_the_object) {
  test::ShmTestObject object("zs_shm_test", 64);
  // mmap refuses a length of zero, so an empty view cannot come from a plain mapping, yet the name
  // must still be looked up.
  EXPECT_TRUE(open_shared_memory(object.name(), 0)->bytes().empty());
  object.unlink();
  EXPECT_THROW(open_shared_memory(object.name(), 0), SharedMemoryNotFound);
}

TEST(shared_memory, view_outlives_the_name) {
  // The object is destroyed when the lambda returns, which unmaps the owner's side and removes the
  // name; the view's own mapping keeps the memory alive.
  auto view = [] {
    test::ShmTestObject object("zs_shm_test", 64);
    object.write(pattern(64));
    return open_shared_memory(object.name(), 64);
  }();
  EXPECT_EQ(view->bytes()[3], pattern(64)[3]);
}

}  // namespace
}  // namespace zs::platform
