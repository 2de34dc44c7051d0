// What mahm_reader_test.cpp and linux/mahm_reader_test.cpp share: a stand-in for the
// shared-memory facility, fixtures and the wire form of GPU records (one copy per test file).
#pragma once

#include "json/json.hpp"
#include "readers/mahm_fixture.hpp"
#include "readers/mahm_reader.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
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

}  // namespace
}  // namespace zs
