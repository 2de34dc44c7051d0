#include "hub/nvidia_smi.hpp"

#include "common/source_status.hpp"
#include "hub/nvml.hpp"

#include "platform/child_process.hpp"
#include "platform/console_text.hpp"
#include "platform/program_search.hpp"
#include "readers/lhm_reader.hpp"

#include <boost/asio/post.hpp>

#include <memory>
#include <mutex>
#include <utility>

namespace zs {
namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// CR LF and lone CR become LF, as the program's text is read on Windows.
std::string normalise_line_ends(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// A not-available marker such as "[N/A]" reads as 0.0.
double number(std::string_view part) { return parse_real_text(part).value_or(0.0); }

Json make_record(const std::vector<std::string_view>& parts) {
  Json gpu = Json::object();
  gpu["id"] = std::string(parts[0]);
  gpu["name"] = std::string(parts[1]);
  gpu["load"] = number(parts[2]);
  gpu["memory_used"] = number(parts[3]);
  gpu["memory_total"] = number(parts[4]);
  gpu["temperature"] = number(parts[5]);
  gpu["clock"] = number(parts[6]);
  gpu["power"] = number(parts[7]);
  gpu["fan_speed"] = number(parts[8]);
  return gpu;
}

double system_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::vector<Json> parse_nvidia_smi_output(std::string_view text) {
  std::vector<Json> gpus;
  const std::string normalised = normalise_line_ends(text);
  const std::string_view body = trim(normalised);
  if (body.empty()) return gpus;
  for (const std::string_view line : split(body, '\n')) {
    try {
      std::vector<std::string_view> parts = split(line, ',');
      if (parts.size() < 9) continue;
      for (auto& part : parts) part = trim(part);
      gpus.push_back(make_record(parts));
    } catch (...) {
      // this line only
    }
  }
  return gpus;
}

// The cache and the run in progress, shared with a run on the pool, which may outlive the
// probe.
struct NvidiaSmiProbe::State {
  std::function<double()> wall_clock;
  std::chrono::milliseconds run_limit;
  std::shared_ptr<NvmlReader> nvml;  // set before the first run
  SourceBoard* board = nullptr;       // set before the first run

  mutable std::mutex mutex;
  // Both taken after the child has ended; none before the first run.
  std::optional<double> last_nvidia_smi_time;  // under mutex
  std::vector<Json> last_nvidia_smi_result;    // under mutex
  bool running = false;                        // under mutex: a run is out on the pool

  // The program's output as UTF-8 when it ran to a zero exit status within the limits; else
  // none, with `state` and `detail` saying why.
  std::optional<std::string> _run_program(SourceState& state, std::string& detail) const;

  void _report(SourceState state, std::string detail) const noexcept {
    if (board == nullptr) return;
    try {
      board->report("nvidia_smi", state, std::move(detail));
    } catch (...) {
      // the board is for the user only
    }
  }

  // One run's records; empty on any failure. Blocks for as long as the library or the program
  // runs.
  std::vector<Json> _run() const noexcept {
    try {
      if (nvml) {
        if (auto gpus = nvml->read_gpu_stats()) {
          _report(SourceState::ok, "not started: NVML gives the values");
          return std::move(*gpus);
        }
      }
      SourceState state = SourceState::failed;
      std::string detail;
      if (const auto output = _run_program(state, detail)) {
        auto gpus = parse_nvidia_smi_output(*output);
        _report(SourceState::ok, std::to_string(gpus.size()) + (gpus.size() == 1 ? " GPU" : " GPUs"));
        return gpus;
      }
      _report(state, std::move(detail));
    } catch (...) {
      _report(SourceState::failed, "could not be started");
    }
    return {};
  }

  // Keeps a run's records with the time of its end; `ends_pool_run` lets the next run go.
  void _store(const std::vector<Json>& gpus, bool ends_pool_run) noexcept {
    std::optional<double> ended;
    try {
      ended = wall_clock();
    } catch (...) {
      // an unreadable clock: nothing is fresh, the next call runs again
    }
    const std::lock_guard lock(mutex);
    try {
      last_nvidia_smi_time = ended;
      last_nvidia_smi_result = ended ? gpus : std::vector<Json>{};
    } catch (...) {
      last_nvidia_smi_time.reset();
      last_nvidia_smi_result.clear();
    }
    if (ends_pool_run) running = false;
  }
};

NvidiaSmiProbe::NvidiaSmiProbe(std::function<double()> wall_clock, std::chrono::milliseconds run_limit)
    : state_(std::make_shared<State>()) {
  state_->wall_clock = wall_clock ? std::move(wall_clock) : std::function<double()>(system_seconds);
  state_->run_limit = run_limit;
}

NvidiaSmiProbe::NvidiaSmiProbe(boost::asio::any_io_executor pool, std::function<double()> wall_clock,
                               std::chrono::milliseconds run_limit)
    : NvidiaSmiProbe(std::move(wall_clock), run_limit) {
  pool_ = std::move(pool);
}

NvidiaSmiProbe::~NvidiaSmiProbe() = default;

std::optional<std::string> NvidiaSmiProbe::State::_run_program(SourceState& state, std::string& detail) const {
  const auto program = platform::find_program(PROGRAM);
  if (!program) {
    state = SourceState::absent;
    detail = "nvidia-smi not found";
    return std::nullopt;
  }
  state = SourceState::failed;
  const std::string no_answer = "no answer within " + std::to_string(run_limit.count()) + " ms";
  const auto deadline = std::chrono::steady_clock::now() + run_limit;
  auto left = [&deadline] {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return ms.count() > 0 ? ms : std::chrono::milliseconds(0);
  };

  // Dropping the handle kills a child that still runs and collects it.
  const std::unique_ptr<platform::ChildProcess> child = platform::start_child_process(
      *program, {std::string(ARGUMENTS[0]), std::string(ARGUMENTS[1])});
  std::string output;
  char buffer[4096];
  for (;;) {
    const auto n = child->read_for(buffer, left());
    if (!n) {  // out of time
      detail = no_answer;
      return std::nullopt;
    }
    if (*n == 0) break;
    output.append(buffer, *n);
    if (output.size() > MAX_OUTPUT_BYTES) {
      detail = "answer longer than " + std::to_string(MAX_OUTPUT_BYTES) + " bytes";
      return std::nullopt;
    }
  }
  const auto status = child->wait_for(left());
  if (!status) {
    detail = no_answer;
    return std::nullopt;
  }
  if (*status != 0) {
    detail = "exit " + std::to_string(*status);
    return std::nullopt;
  }
  return platform::console_text_to_utf8(output);
}

std::vector<Json> NvidiaSmiProbe::get_gpu_stats() noexcept {
  State& state = *state_;
  try {
    std::unique_lock lock(state.mutex);
    std::optional<double> age;
    if (state.last_nvidia_smi_time) {
      try {
        age = state.wall_clock() - *state.last_nvidia_smi_time;
      } catch (...) {
        // an unreadable clock: run again
      }
    }
    // A wall clock set back makes the result stale rather than fresh for as long.
    const bool have_age = age && *age >= 0;
    if (have_age && *age < RESULT_LIFE_SECONDS) return state.last_nvidia_smi_result;

    if (!pool_) {
      lock.unlock();
      std::vector<Json> gpus = state._run();
      // Taken after the child has ended: the 2.0 s run from the end of this attempt.
      state._store(gpus, false);
      return gpus;
    }

    // The previous answer stands in while its successor runs, but never beyond the age that
    // a run started at once could make it; a source left unasked for longer answers nothing.
    const double stand_in_life =
        RESULT_LIFE_SECONDS + std::chrono::duration<double>(state.run_limit).count();
    std::vector<Json> answer;
    if (have_age && *age < stand_in_life) answer = state.last_nvidia_smi_result;
    if (!state.running) {
      state.running = true;
      lock.unlock();
      try {
        boost::asio::post(*pool_, [shared = state_] { shared->_store(shared->_run(), true); });
      } catch (...) {
        lock.lock();
        state.running = false;
      }
    }
    return answer;
  } catch (...) {
    return {};
  }
}

void NvidiaSmiProbe::use_nvml_first(std::shared_ptr<NvmlReader> nvml) {
  const std::lock_guard lock(state_->mutex);
  state_->nvml = std::move(nvml);
}

void NvidiaSmiProbe::report_to(SourceBoard* board) {
  const std::lock_guard lock(state_->mutex);
  state_->board = board;
}

bool NvidiaSmiProbe::running() const noexcept {
  const std::lock_guard lock(state_->mutex);
  return state_->running;
}

}  // namespace zs
