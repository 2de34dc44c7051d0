// The nvidia-smi probe, the last GPU source: the program's CSV answer to one GPU query, one
// line per GPU with nine columns (index, name, load, memory used and total, temperature,
// clock, power, fan speed). Empty value: an empty list. One run serves every caller for 2.0 s.
#pragma once

#include "json/json.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zs {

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
  // The run happens on the event-loop thread, so a hung program must not hold it for long.
  static constexpr std::chrono::milliseconds RUN_LIMIT{2000};
  static constexpr std::size_t MAX_OUTPUT_BYTES = 256 * 1024;

  // `wall_clock`: seconds (default: the system clock); `run_limit`: how long one run may take
  // before the program is killed and the run counts as failed.
  explicit NvidiaSmiProbe(std::function<double()> wall_clock = {},
                          std::chrono::milliseconds run_limit = RUN_LIMIT);

  // The records of the last run while it is less than 2.0 s old, else those of a new run;
  // empty when the program is missing, fails, exits non-zero, answers blank text, takes longer
  // than the run limit or writes more than MAX_OUTPUT_BYTES. Server thread only.
  std::vector<Json> get_gpu_stats() noexcept;

 private:
  // The program's output as UTF-8 when it ran to a zero exit status within the limits.
  std::optional<std::string> _run() const;

  std::function<double()> wall_clock_;
  std::chrono::milliseconds run_limit_;
  // Both taken after the child has ended; none before the first run.
  std::optional<double> last_nvidia_smi_time;
  std::vector<Json> last_nvidia_smi_result;
};

}  // namespace zs
