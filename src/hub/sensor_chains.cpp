#include "hub/sensor_chains.hpp"

#include "hub/cpu_temp_probes.hpp"
#include "hub/nvidia_smi.hpp"
#include "hub/nvml.hpp"
#include "platform/shared_library.hpp"
#include "readers/lhm_http_reader.hpp"
#include "readers/lhm_reader.hpp"
#include "readers/mahm_reader.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <numeric>
#include <string_view>
#include <tuple>
#include <utility>

namespace zs {

namespace asio = boost::asio;

namespace {

// A step that gave no temperature (the chain only takes answers above 0).
constexpr double NO_ANSWER = 0.0;

// One blocking probe call on a worker thread; a failure is no answer. A plain function on
// purpose: with the try/catch in a lambda inside the coroutine, GCC 12 left the result of the
// caught path uninitialised (seen under valgrind).
double call_absorbing(const std::function<std::optional<double>()>& fn) noexcept {
  try {
    return fn().value_or(NO_ANSWER);
  } catch (...) {
    return NO_ANSWER;
  }
}

bool is_dedicated_name(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c); });
  for (const std::string_view word : {"nvidia", "radeon", "rtx", "gtx", "rx", "arc"}) {
    if (name.find(word) != std::string::npos) return true;
  }
  return false;
}

// A step's list, prioritised or not; a failure anywhere is an empty answer.
std::vector<Json> ask_gpu_source(const std::function<std::vector<Json>()>& source, bool prioritise) {
  if (!source) return {};
  try {
    std::vector<Json> gpus = source();
    if (gpus.empty() || !prioritise) return gpus;
    return prioritize_gpus(gpus);
  } catch (...) {
    return {};
  }
}

}  // namespace

std::vector<Json> prioritize_gpus(const std::vector<Json>& gpus) {
  using Key = std::tuple<bool, double, double>;
  std::vector<Key> keys;
  keys.reserve(gpus.size());
  for (const Json& gpu : gpus) {
    keys.emplace_back(is_dedicated_name(gpu.at("name").get<std::string>()),
                      gpu.at("load").get<double>(), gpu.at("memory_used").get<double>());
  }
  std::vector<std::size_t> order(gpus.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&keys](std::size_t a, std::size_t b) { return keys[b] < keys[a]; });
  std::vector<Json> sorted;
  sorted.reserve(gpus.size());
  for (const std::size_t i : order) sorted.push_back(gpus[i]);
  return sorted;
}

// One blocking call of one step, and the callers waiting for it. Touched only on the callers'
// executor, except by the pool task, which reaches it through a handler posted there.
struct SensorChains::Call {
  struct Waiter {
    explicit Waiter(const asio::any_io_executor& ex) : timer(ex) {}
    asio::steady_timer timer;
  };

  bool finished = false;
  bool abandoned = false;  // a caller gave up on it at its wait limit
  double result = 0;  // 0: no answer
  std::vector<Waiter*> waiters;
};

struct SensorChains::TempStep {
  std::function<std::optional<double>()> call;
  std::chrono::milliseconds wait;
  std::shared_ptr<Call> current;  // the step's latest call
};

SensorChains::SensorChains(asio::any_io_executor pool, MAHMReader& mahm, LHMReader& lhm,
                           std::shared_ptr<CpuTempProbes> probes, SourceBoard* board)
    : SensorChains(std::move(pool), mahm, lhm, nullptr, std::move(probes), board) {}

SensorChains::SensorChains(asio::any_io_executor pool, MAHMReader& mahm, LHMReader& lhm,
                           LhmHttpReader* lhm_http, std::shared_ptr<CpuTempProbes> probes, SourceBoard* board)
    : SensorChains(pool, [&pool, &mahm, &lhm, lhm_http, &probes, board] {
        SensorChainSources s;
        // The library and the program run on the pool: the chain, on the event loop, never
        // waits for them.
        auto nvidia_smi = std::make_shared<NvidiaSmiProbe>(pool);
        nvidia_smi->use_nvml_first(std::make_shared<NvmlReader>(platform::gpu_management_library_paths(), board));
        nvidia_smi->report_to(board);
        s.mahm_gpu_stats = [&mahm] { return mahm.read_gpu_stats(); };
        s.lhm_gpu_stats = [&lhm] { return lhm.read_gpu_stats(); };
        s.nvidia_smi_gpu_stats = [nvidia_smi] { return nvidia_smi->get_gpu_stats(); };
        s.mahm_cpu_temp = [&mahm] { return mahm.read_cpu_temp(); };
        s.lhm_cpu_temp = [&lhm] { return lhm.read_cpu_temp(); };
        if (lhm_http) {
          s.lhm_http_gpu_stats = [lhm_http, pool] { return lhm_http->gpu_stats_nonblocking(pool); };
          s.lhm_http_cpu_temp = [lhm_http, pool] { return lhm_http->cpu_temp_nonblocking(pool); };
        }
        if (probes) {
          // The calls own the probes, so an abandoned one outlives the chains safely.
          s.ohm_temp = [probes] { return probes->get_ohm_temp(); };
          s.wmi_temp = [probes] { return probes->get_wmi_temp(); };
        }
        return s;
      }()) {}

SensorChains::SensorChains(asio::any_io_executor pool, SensorChainSources sources)
    : pool_(std::move(pool)),
      sources_(std::make_shared<const SensorChainSources>(std::move(sources))) {
  const SensorChainSources& s = *sources_;
  auto as_optional = [](const std::function<double()>& f) -> std::function<std::optional<double>()> {
    if (!f) return {};
    return [f]() -> std::optional<double> { return f(); };
  };
  const std::function<std::optional<double>()> calls[5] = {s.mahm_cpu_temp, s.lhm_cpu_temp,
                                                           s.lhm_http_cpu_temp, as_optional(s.ohm_temp),
                                                           as_optional(s.wmi_temp)};
  for (std::size_t i = 0; i < temp_steps_.size(); ++i) {
    temp_steps_[i] = std::make_unique<TempStep>();
    temp_steps_[i]->call = calls[i];
    temp_steps_[i]->wait = i + 1 < temp_steps_.size() ? STEP_WAIT : ACPI_STEP_WAIT;
  }
}

SensorChains::SensorChains(asio::any_io_executor pool)
    : SensorChains(std::move(pool), SensorChainSources{}) {}

SensorChains::~SensorChains() = default;

asio::awaitable<double> SensorChains::_ask(TempStep& step) {
  if (!step.call) co_return NO_ANSWER;
  const asio::any_io_executor caller = co_await asio::this_coro::executor;

  std::shared_ptr<Call> call = step.current;
  if (call && !call->finished) {
    // Still stuck after another caller's wait ran out: asking again would only pile up calls.
    if (call->abandoned) co_return NO_ANSWER;
    // Otherwise wait for the running call's answer too.
  } else {
    call = std::make_shared<Call>();
    step.current = call;
    asio::post(pool_, [fn = step.call, call, caller] {
      const double result = call_absorbing(fn);
      // Back on the callers' executor; a caller that stopped waiting finds nothing here.
      asio::post(caller, [call, result] {
        call->finished = true;
        call->result = result;
        for (Call::Waiter* waiter : call->waiters) waiter->timer.cancel();
      });
    });
  }

  Call::Waiter waiter(caller);
  waiter.timer.expires_after(step.wait);
  call->waiters.push_back(&waiter);
  // Leaves the list however this frame ends (an answer, the wait limit, cancellation).
  struct Leave {
    Call& call;
    Call::Waiter* waiter;
    ~Leave() { std::erase(call.waiters, waiter); }
  } leave{*call, &waiter};

  const auto [ec] = co_await waiter.timer.async_wait(asio::as_tuple(asio::use_awaitable));
  if (call->finished) co_return call->result;
  // Nothing but the caller's own cancellation aborts the wait before the call finished.
  if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
  // The wait limit: the call runs on to its end and its answer is dropped.
  call->abandoned = true;
  co_return NO_ANSWER;
}

asio::awaitable<double> SensorChains::get_cpu_temp() {
  for (std::size_t i = 0; i < temp_steps_.size(); ++i) {
    const double temp = co_await _ask(*temp_steps_[i]);
    if (temp > 0) co_return temp;
  }
  co_return 0.0;
}

std::vector<Json> SensorChains::get_gpu_stats() {
  // Afterburner's list keeps its GPU-number order.
  if (auto gpus = ask_gpu_source(sources_->mahm_gpu_stats, false); !gpus.empty()) return gpus;
  if (auto gpus = ask_gpu_source(sources_->lhm_gpu_stats, true); !gpus.empty()) return gpus;
  if (auto gpus = ask_gpu_source(sources_->lhm_http_gpu_stats, true); !gpus.empty()) return gpus;
  try {
    if (auto gpus = get_gpu_stats_nvidia_smi(); !gpus.empty()) return prioritize_gpus(gpus);
  } catch (...) {
    // an empty answer of the last step
  }
  return {};
}

std::vector<Json> SensorChains::get_gpu_stats_nvidia_smi() {
  if (!sources_->nvidia_smi_gpu_stats) return {};
  try {
    return sources_->nvidia_smi_gpu_stats();
  } catch (...) {
    return {};
  }
}

std::string SensorChains::get_afterburner_status() const { return "ok"; }

}  // namespace zs
