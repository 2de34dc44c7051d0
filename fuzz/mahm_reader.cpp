// Afterburner's shared memory: the input is the whole memory. The header probe, each scan over
// the view, and the reader itself over a fake shared memory holding the input (a view larger
// than the memory fails as the real mapping does).
#include "fuzz_support.hpp"

#include "json/json.hpp"
#include "readers/mahm_reader.hpp"

#include <memory>
#include <span>
#include <system_error>

namespace {

class BytesView : public zs::platform::SharedMemoryView {
 public:
  explicit BytesView(std::span<const std::byte> bytes) : bytes_(bytes) {}
  std::span<const std::byte> bytes() const noexcept override { return bytes_; }

 private:
  std::span<const std::byte> bytes_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::byte> memory(reinterpret_cast<const std::byte*>(data), size);

  const auto header = zs::parse_mahm_header(memory.first(std::min(size, zs::mahm::PROBE_SIZE)));
  if (header) {
    if (const auto summary = zs::scan_mahm_summary(memory, *header)) {
      for (const zs::Json& gpu : summary->gpus) (void)zs::json::to_wire(gpu);
    }
    if (const auto gpus = zs::scan_mahm_gpus(memory, *header)) {
      for (const zs::Json& gpu : *gpus) ZS_FUZZ_CHECK(gpu.is_object());
    }
    (void)zs::scan_mahm_cpu_temp(memory, *header);
    (void)zs::scan_mahm_cpu_usage(memory, *header);
  }

  zs::MAHMReader reader("MAHMSharedMemory", [memory](std::string_view, std::size_t want) {
    if (want > memory.size()) {
      throw std::system_error(std::make_error_code(std::errc::invalid_argument), "mmap(MAHMSharedMemory)");
    }
    return std::make_unique<BytesView>(memory.first(want));
  });
  (void)reader.read_all_stats();
  (void)reader.read_gpu_stats();
  (void)reader.read_cpu_temp();
  (void)reader.read_cpu_usage();
  if (reader.connected()) ZS_FUZZ_CHECK(header && reader.header() == *header);
  return 0;
}
