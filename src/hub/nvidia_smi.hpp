// The nvidia-smi probe, the last GPU source: the program's CSV answer to one GPU query, one
// line per GPU with nine columns (index, name, load, memory used and total, temperature,
// clock, power, fan speed). Empty value: an empty list. One run serves every caller for 2.0 s;
// on the server the program runs on the worker pool, never on the event loop. With an NVML
// reader, each run asks the library first and starts the program only when the library gives
// no answer (see NvmlReader::read_gpu_stats).
#pragma once

#include "json/json.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zs {

class NvmlReader;
class SourceBoard;

// GPU records of the program's output (text with line feeds or CR LF): the whole text trimmed,
// split into lines, each line split at commas with every part trimmed. A line of at least nine
// parts gives a record (parts after the ninth are ignored; a number column that is no number
// gives 0.0); a shorter line is skipped. Blank text gives an empty list.
std::vector<Json> parse_nvidia_smi_output(std::string_view text);

class NvidiaSmiProbe {
 public:
  static constexpr std::string_view PROGRAM = "nvidia-smi";
  static constexpr std::array<std::string_view, 2> ARGUMENTS = {
      "--query-gpu=index,name,utilization.gpu,memory.used,memory.total,temperature.gpu,"
      "clocks.gr,power.draw,fan.speed",
      "--format=csv,noheader,nounits"};
  static constexpr double RESULT_LIFE_SECONDS = 2.0;
  // A hung program would keep its caller (or a pool thread) for good: it is killed after this.
  static constexpr std::chrono::milliseconds RUN_LIMIT{2000};
  static constexpr std::size_t MAX_OUTPUT_BYTES = 256 * 1024;

  // Runs the program on the caller's thread, which waits for it. `wall_clock`: seconds
  // (default: the system clock); `run_limit`: how long one run may take before the program
  // is killed and the run counts as failed.
  explicit NvidiaSmiProbe(std::function<double()> wall_clock = {},
                          std::chrono::milliseconds run_limit = RUN_LIMIT);
  // Runs the program on `pool`, so that no caller ever waits for it (see get_gpu_stats). The
  // clock is read on the pool's thread too. A run still out when the probe goes ends on its
  // own; the pool must be joined before the process ends.
  NvidiaSmiProbe(boost::asio::any_io_executor pool, std::function<double()> wall_clock = {},
                 std::chrono::milliseconds run_limit = RUN_LIMIT);
  ~NvidiaSmiProbe();
  NvidiaSmiProbe(const NvidiaSmiProbe&) = delete;
  NvidiaSmiProbe& operator=(const NvidiaSmiProbe&) = delete;

  // The records of the last run while it is less than 2.0 s old (measured from the run's
  // end), else those of a new run; empty when the program is missing, fails, exits non-zero,
  // answers blank text, takes longer than the run limit or writes more than MAX_OUTPUT_BYTES.
  //
  // Without a pool the new run happens here and then. With a pool the call never waits: it
  // hands the pool the new run (unless one is already out: at most one run at a time) and
  // answers what the previous run gave, as long as that is younger than 2.0 s plus the run
  // limit (the age it reaches while the run that replaces it goes on), else an empty list.
  // The first answer after start is therefore empty; the next after the run's end has its
  // records. Callable from any thread with a pool; from one thread at a time without.
  std::vector<Json> get_gpu_stats() noexcept;

  // Each run asks `nvml` first and starts the program only when it answers none; the
  // program's state goes to `board` as "nvidia_smi" (and the reader's as "nvml"). Both set
  // before the first get_gpu_stats; either may be null; the board must outlive the probe's
  // last run.
  void use_nvml_first(std::shared_ptr<NvmlReader> nvml);
  void report_to(SourceBoard* board);

  // Whether a run handed to the pool has not ended yet.
  bool running() const noexcept;

 private:
  struct State;

  std::optional<boost::asio::any_io_executor> pool_;
  std::shared_ptr<State> state_;
};

}  // namespace zs
