#include "readers/mahm_reader.hpp"

#include "json/json.hpp"
#include "platform/linux/shm_test_object.hpp"
#include "readers/mahm_fixture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zs {
namespace {

using test::MahmFixture;

// ---- a stand-in for the shared-memory facility ------------------------------------------

// Maps views of an in-memory object. Like the real facility it refuses a view larger than the
// object. A view either shares the object's bytes (so a test can change them while it is
// mapped) or copies them and scribbles over its copy when unmapped, so that a scan reading an
// unmapped view would see garbage.
class FakeMemory {
 public:
  explicit FakeMemory(std::vector<std::byte> bytes, bool copy_views = false)
      : bytes_(std::make_shared<std::vector<std::byte>>(std::move(bytes))), copy_(copy_views) {}
  FakeMemory() = default;  // no object: Afterburner not running

  SharedMemoryOpener opener() {
    return [this](std::string_view, std::size_t size) { return map(size); };
  }

  void set(std::vector<std::byte> bytes) {
    const std::lock_guard lock(mutex_);
    bytes_ = std::make_shared<std::vector<std::byte>>(std::move(bytes));
  }
  void remove() {
    const std::lock_guard lock(mutex_);
    bytes_.reset();
  }
  std::vector<std::byte>& live_bytes() { return *bytes_; }
  void fail_on_call(int n) { fail_on_ = n; }

  int calls() const { return calls_; }
  int live_views() const { return *live_; }

 private:
  class View : public platform::SharedMemoryView {
   public:
    View(std::shared_ptr<std::vector<std::byte>> shared, std::size_t size, bool copy,
         std::shared_ptr<std::atomic<int>> live)
        : shared_(std::move(shared)), size_(size), live_(std::move(live)) {
      if (copy) {
        copy_.assign(shared_->begin(), shared_->begin() + static_cast<std::ptrdiff_t>(size));
        shared_.reset();
      }
      ++*live_;
    }
    ~View() override {
      for (std::byte& b : copy_) b = std::byte{0xFF};
      --*live_;
    }
    std::span<const std::byte> bytes() const noexcept override {
      return shared_ ? std::span<const std::byte>(shared_->data(), size_)
                     : std::span<const std::byte>(copy_.data(), size_);
    }

   private:
    std::shared_ptr<std::vector<std::byte>> shared_;
    std::vector<std::byte> copy_;
    std::size_t size_;
    std::shared_ptr<std::atomic<int>> live_;
  };

  std::unique_ptr<platform::SharedMemoryView> map(std::size_t size) {
    const int call = ++calls_;
    std::shared_ptr<std::vector<std::byte>> bytes;
    {
      const std::lock_guard lock(mutex_);
      bytes = bytes_;
    }
    if (call == fail_on_) {
      throw std::system_error(EIO, std::generic_category(), "mmap(/zs_fake)");
    }
    if (!bytes) {
      throw platform::SharedMemoryNotFound(ENOENT, std::generic_category(), "shm_open(/zs_fake)");
    }
    if (size > bytes->size()) {
      throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                              "fstat(/zs_fake): object too small");
    }
    return std::make_unique<View>(bytes, size, copy_, live_);
  }

  std::mutex mutex_;
  std::shared_ptr<std::vector<std::byte>> bytes_;
  bool copy_ = false;
  std::atomic<int> calls_{0};
  std::atomic<int> fail_on_{0};
  std::shared_ptr<std::atomic<int>> live_ = std::make_shared<std::atomic<int>>(0);
};

// ---- expected values ----------------------------------------------------------------------

// A GPU record with the reader's initial values, some fields replaced (in place) or added.
Json gpu(const std::string& id, std::initializer_list<std::pair<const char*, Json>> set = {}) {
  Json r = Json::object();
  r["id"] = id;
  r["name"] = "GPU " + id;
  for (const char* key : {"load", "memory_used", "memory_total", "temperature", "clock",
                          "memory_clock", "fan_speed", "power"}) {
    r[key] = 0;
  }
  for (const auto& [key, value] : set) r[key] = value;
  return r;
}

std::string wire(const std::vector<Json>& records) {
  Json list = Json::array();
  for (const Json& r : records) list.push_back(r);
  return json::to_wire(list);
}

std::string wire(std::initializer_list<Json> records) { return wire(std::vector<Json>(records)); }

MahmFixture fixture(std::initializer_list<std::pair<std::string, float>> entries) {
  MahmFixture f;
  for (const auto& [name, value] : entries) f.add(name, value);
  return f;
}

// The view the reader maps for `f`: the header's size.
struct MappedFixture {
  explicit MappedFixture(const MahmFixture& f) : bytes(f.bytes()) {
    header = *parse_mahm_header(bytes);
    bytes.resize(static_cast<std::size_t>(header.view_size()));
  }
  std::vector<std::byte> bytes;
  MahmHeader header;
};

std::string captured_stdout_of(const std::function<void()>& action) {
  testing::internal::CaptureStdout();
  action();
  return testing::internal::GetCapturedStdout();
}

// ---- connect ------------------------------------------------------------------------------





// ---- entries: names, values and the GPU rules ---------------------------------------------






// ---- the end of the view --------------------------------------------------------------------




// ---- state --------------------------------------------------------------------------------





// A worker-thread CPU temperature scan may overlap summary and GPU scans that fail and drop
// the view; the worker's scan keeps reading the view it started with.

// ---- the real facility ----------------------------------------------------------------------

TEST(mahm_reader, reads_a_real_shared_memory_object) {
  MahmFixture f = fixture({{"CPU temperature", 47.25f},
                           {"CPU usage", 12.5f},
                           {"CPU clock", 4200.5f},
                           {"CPU power", 65.25f},
                           {"GPU1 usage", 99},
                           {"GPU1 temperature", 64},
                           {"GPU1 temperature hotspot", 75.5f}});
  const std::vector<std::byte> bytes = f.bytes();
  test::ShmTestObject object("zs_mahm_test", bytes.size());
  object.write(bytes);

  MAHMReader reader(object.name());
  const std::string out = captured_stdout_of([&] {
    const auto summary = reader.read_all_stats();
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->cpu_temp, 47.2);
    EXPECT_EQ(summary->cpu_usage, 12.5);
    EXPECT_EQ(summary->cpu_clock, 4200.0);
    EXPECT_EQ(summary->cpu_power, 65.2);
    const std::string expected = wire(
        {gpu("1", {{"load", 99.0}, {"temperature", 64.0}, {"temperature_hotspot", 75.5}})});
    EXPECT_EQ(wire(summary->gpus), expected);
    EXPECT_EQ(wire(reader.read_gpu_stats()), expected);
  });
  EXPECT_EQ(out, "");

  // Afterburner writes a new value into its memory; the held view shows it.
  const float hotter = 49.0f;
  const std::size_t value_at = 32 + mahm::VALUE_OFFSET;
  object.write(std::as_bytes(std::span<const float, 1>(&hotter, 1)), value_at);
  EXPECT_EQ(reader.read_cpu_temp(), 49.0);

  // The name goes away; the mapping stays.
  object.unlink();
  EXPECT_EQ(reader.read_cpu_usage(), 12.5);
}

TEST(mahm_reader, real_facility_without_the_object) {
  test::ShmTestObject made("zs_mahm_test", 16);
  const std::string name = made.name();
  made.unlink();
  MAHMReader reader(name);
  const std::string out = captured_stdout_of([&] {
    EXPECT_FALSE(reader.read_all_stats());
    EXPECT_TRUE(reader.read_gpu_stats().empty());
    EXPECT_FALSE(reader.read_cpu_temp());
  });
  EXPECT_EQ(out, "");
}

TEST(mahm_reader, real_object_smaller_than_its_header_says) {
  MahmFixture f = fixture({{"CPU usage", 5}});
  f.entry_count = 100;  // 132 kB claimed
  f.object_size = 4096;
  const std::vector<std::byte> bytes = f.bytes();
  test::ShmTestObject object("zs_mahm_test", bytes.size());
  object.write(bytes);
  MAHMReader reader(object.name());
  const std::string out = captured_stdout_of([&] { EXPECT_FALSE(reader.read_cpu_usage()); });
  EXPECT_EQ(out.rfind("Error connecting to MAHM: fstat(/" + object.name() + ")", 0), 0u) << out;
  EXPECT_FALSE(reader.connected());
}

}  // namespace
}  // namespace zs
