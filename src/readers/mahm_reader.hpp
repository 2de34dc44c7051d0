// Afterburner's shared memory "MAHMSharedMemory" (layout in mahm_layout.hpp), mapped read-only:
// CPU values and per-GPU records. Empty values: no summary, an empty GPU list, no temperature.
// The pure scans below read a view given as bytes; MAHMReader maps the view and keeps it.
#pragma once

#include "common/source_status.hpp"
#include "json/json.hpp"
#include "platform/shared_memory.hpp"
#include "readers/mahm_layout.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zs {

// CPU values and GPU records gathered in one pass over the entries.
struct MahmSummary {
  std::optional<double> cpu_temp;   // rounded to 1 decimal
  std::optional<double> cpu_usage;  // rounded to 1 decimal
  std::optional<double> cpu_clock;  // rounded to 0 decimals
  std::optional<double> cpu_power;  // rounded to 1 decimal
  std::vector<Json> gpus;           // GPU records by GPU number ascending
};

// Scans of a view: `view` is the whole mapped view and its size is the view's end. Each returns
// none on a read failure (a value that the view's end cuts short); an entry, name or value
// beyond the end only ends the scan with what was gathered.
std::optional<MahmSummary> scan_mahm_summary(std::span<const std::byte> view,
                                             const MahmHeader& header);
std::optional<std::vector<Json>> scan_mahm_gpus(std::span<const std::byte> view,
                                                const MahmHeader& header);
// These two give none also when no entry answers.
std::optional<double> scan_mahm_cpu_temp(std::span<const std::byte> view,
                                         const MahmHeader& header);
std::optional<double> scan_mahm_cpu_usage(std::span<const std::byte> view,
                                          const MahmHeader& header);

// Maps the first `size` bytes of a named shared memory; platform::open_shared_memory by default.
using SharedMemoryOpener = std::function<std::unique_ptr<platform::SharedMemoryView>(
    std::string_view name, std::size_t size)>;

// Connects on the first read and keeps the view; a summary or GPU scan that meets a read
// failure drops it, and a later read connects again. Reads run on several threads at once:
// each scan holds its own reference to the view, so dropping it never unmaps a view in use.
class MAHMReader {
 public:
  explicit MAHMReader(std::string name = std::string(MAHM_SHARED_MEMORY_NAME));
  MAHMReader(std::string name, SharedMemoryOpener open);

  // Where the reader says what it sees ("afterburner"): the memory missing (absent), not
  // mappable or not recognised (failed), found with no CPU or GPU value in it (absent), or
  // giving values (ok). Set before the first read; the summary read reports what it found.
  void set_reporter(SourceReporter report) { report_ = std::move(report); }

  // True when a view is held afterwards.
  bool connect() noexcept;

  std::optional<MahmSummary> read_all_stats() noexcept;
  std::vector<Json> read_gpu_stats() noexcept;
  std::optional<double> read_cpu_temp() noexcept;
  std::optional<double> read_cpu_usage() noexcept;

  bool connected() const noexcept;
  // The header fields of the last connect that got past the signature.
  MahmHeader header() const noexcept;

 private:
  struct Connection {
    std::unique_ptr<const platform::SharedMemoryView> view;
    MahmHeader header;
  };

  std::shared_ptr<const Connection> _current() const noexcept;
  std::shared_ptr<const Connection> _connect() noexcept;
  std::shared_ptr<const Connection> _connection() noexcept;
  void _close(const std::shared_ptr<const Connection>& failed) noexcept;

  std::string name_;
  SharedMemoryOpener open_;
  SourceReporter report_;
  // Serialises connects, so that two threads finding no view map it once.
  std::mutex connect_mutex_;
  // Guards map_file_ and header_ only; no scan runs under it.
  mutable std::mutex state_mutex_;
  std::shared_ptr<const Connection> map_file_;
  MahmHeader header_;
};

}  // namespace zs
