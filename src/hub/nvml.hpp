// The GPU maker's management library (NVML), read through a function call instead of starting
// nvidia-smi: the same nine values for every GPU, giving the records nvidia-smi's answer gives
// for the same values (see parse_nvidia_smi_output). The library is loaded at run time, never
// linked; where it cannot be loaded or initialised the caller asks nvidia-smi instead.
#pragma once

#include "common/source_status.hpp"
#include "json/json.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zs {

// What the library gave for one GPU, in its own units; a value it refused is none.
struct NvmlGpuValues {
  unsigned index = 0;
  std::string name;
  std::optional<unsigned> load;                // percent (utilisation of the graphics engine)
  std::optional<std::uint64_t> memory_used;    // bytes
  std::optional<std::uint64_t> memory_total;   // bytes
  std::optional<unsigned> temperature;         // degrees Celsius
  std::optional<unsigned> clock;               // graphics clock, MHz
  std::optional<unsigned> power;               // milliwatts
  std::optional<unsigned> fan_speed;           // percent
};

// The GPU record nvidia-smi's CSV line would give for these values: id the index as decimal
// text, the name trimmed, memory in whole MiB (bytes / 2^20, rounded down, as it prints them),
// power in watts with two decimals, the rest as whole numbers; a value that is none gives 0.0,
// as its "[N/A]" does.
Json nvml_gpu_record(const NvmlGpuValues& values);

class NvmlReader {
 public:
  // After the library could not be loaded or initialised it is tried again after this long.
  static constexpr std::chrono::seconds RETRY_AFTER{60};

  // `library_paths`: where to look for the library, in order (the system's places by default;
  // tests hand the path of a stand-in library). `board`: where the "nvml" state goes (may be
  // null; must outlive the reader).
  explicit NvmlReader(std::vector<std::filesystem::path> library_paths, SourceBoard* board = nullptr);
  NvmlReader();
  ~NvmlReader();  // shuts the library down and unloads it
  NvmlReader(const NvmlReader&) = delete;
  NvmlReader& operator=(const NvmlReader&) = delete;

  // The records of every GPU in index order (an empty list when the library counts none), or
  // none when the library cannot be loaded or initialised, counting fails, or a GPU gives no
  // handle or no name: the caller then asks nvidia-smi. A value of a GPU that the library
  // refuses (not supported, for one) is that field's 0.0. Blocks for as long as the library
  // takes: call it off the event loop. Thread-safe; no per-process queries.
  std::optional<std::vector<Json>> read_gpu_stats() noexcept;

 private:
  struct Library;

  bool _ready(std::chrono::steady_clock::time_point now);  // under mutex_
  void _report(SourceState state, std::string detail);

  std::vector<std::filesystem::path> library_paths_;
  SourceBoard* board_;
  std::mutex mutex_;
  std::unique_ptr<Library> library_;                             // under mutex_: loaded and initialised
  std::optional<std::chrono::steady_clock::time_point> failed_;  // under mutex_: last failed start
};

}  // namespace zs
