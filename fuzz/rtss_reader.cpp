// RTSS's shared memory: the input is the whole memory. The header and entry parses, the choice
// of the frame result and the process list with their game names, and the reader itself over a
// fake shared memory holding the input (a view larger than the memory fails as the real
// mapping does).
#include "fuzz_support.hpp"

#include "json/json.hpp"
#include "readers/custom_names.hpp"
#include "readers/rtss_reader.hpp"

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

const zs::GameNameTable& names() {
  static const zs::GameNameTable& table = [] () -> const zs::GameNameTable& {
    static zs::GameNameTable t;
    zs::Json custom = zs::Json::object();
    custom["game"] = "My Game";
    custom["ünïcode"] = "Ünïcode Game";
    t.merge(custom);
    return t;
  }();
  return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zs::rtss;
  const std::span<const std::byte> memory(reinterpret_cast<const std::byte*>(data), size);

  if (const auto header = parse_header(memory)) {
    (void)app_array_bytes(*header);
    if (const auto entries = parse_app_entries(memory, *header)) {
      ZS_FUZZ_CHECK(entries->size() == header->app_arr_size);
      (void)zs::json::to_wire(to_json(choose_fps(*entries, names())));
      for (const auto& record : list_processes(*entries, names())) ZS_FUZZ_CHECK(record.fps >= 0);
      for (const auto& entry : *entries) {
        ZS_FUZZ_CHECK(entry.name.size() <= NAME_SIZE);
        (void)form_game_names(entry.name, names());
      }
    }
  }

  zs::RTSSReader reader(
      "RTSSSharedMemoryV2",
      [memory](std::string_view, std::size_t want) -> std::unique_ptr<zs::platform::SharedMemoryView> {
        if (want > memory.size()) {
          throw std::system_error(std::make_error_code(std::errc::invalid_argument), "mmap(RTSSSharedMemoryV2)");
        }
        return std::make_unique<BytesView>(memory.first(want));
      },
      names());
  (void)zs::json::to_wire(to_json(reader.read_fps()));
  (void)reader.read_all_processes();
  return 0;
}
