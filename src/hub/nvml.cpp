/*
 * Reads load, memory, temperature, clock, power and fan speed for each GPU straight from NVML and
 * shapes them into the records that the nvidia-smi parser builds. A read takes the mutex, makes
 * sure the library is loaded and initialised, then walks the devices by index, collecting optional
 * values that become one JSON record per GPU. Once started, the library stays loaded until the
 * reader is destroyed; a failed start is remembered, so that calls in the next minute return at
 * once. An answer of none, as opposed to an empty list, sends the caller to nvidia-smi.
 */
#include "hub/nvml.hpp"

#include "platform/shared_library.hpp"
#include "readers/lhm_reader.hpp"

#include <cstdio>
#include <string_view>
#include <utility>

namespace zs {
namespace {

// The few declarations of the library's C interface that the reader uses.
using nvmlReturn_t = int;  // 0: NVML_SUCCESS
constexpr nvmlReturn_t NVML_SUCCESS = 0;
// Stays incomplete: the reader only passes the pointer back to the library and never looks inside.
struct nvmlDevice_st;
using nvmlDevice_t = nvmlDevice_st*;
struct nvmlUtilization_t {
  unsigned int gpu;     // percent of time the graphics engine was busy
  unsigned int memory;  // percent of time memory was read or written
};
// The library writes straight into this struct, so the order and width of its fields must match
// NVML's own declaration.
struct nvmlMemory_t {
  unsigned long long total;  // bytes
  unsigned long long free;
  unsigned long long used;
};
constexpr int NVML_TEMPERATURE_GPU = 0;  // nvmlTemperatureSensors_t
constexpr int NVML_CLOCK_GRAPHICS = 0;   // nvmlClockType_t
constexpr unsigned NAME_BUFFER_SIZE = 96;  // NVML_DEVICE_NAME_V2_BUFFER_SIZE

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string trimmed(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

std::string returned(const char* call, nvmlReturn_t code) {
  return std::string(call) + " returned " + std::to_string(code);
}

}  // namespace

// The keys and value types must stay equal to those of make_record in nvidia_smi.cpp, since
// callers get either record without knowing its source.
Json nvml_gpu_record(const NvmlGpuValues& v) {
  constexpr std::uint64_t MIB = 1024 * 1024;
  auto whole = [](const auto& value) { return value ? static_cast<double>(*value) : 0.0; };
  auto mib = [](const std::optional<std::uint64_t>& bytes) {
    // Integer division before the cast drops the fraction: 1572864 bytes (1.5 MiB) give 1.0.
    return bytes ? static_cast<double>(*bytes / MIB) : 0.0;
  };
  double power = 0.0;
  if (v.power) {
    // Printed with two decimals and read back, as nvidia-smi's text is.
    char text[32];
    // 27346 mW becomes 27.346, is printed as "27.35" and read back as 27.35. Even the largest
    // unsigned value needs only ten characters here.
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(*v.power) / 1000.0);
    power = parse_real_text(text).value_or(0.0);
  }
  Json gpu = Json::object();
  gpu["id"] = std::to_string(v.index);
  gpu["name"] = trimmed(v.name);
  gpu["load"] = whole(v.load);
  gpu["memory_used"] = mib(v.memory_used);
  gpu["memory_total"] = mib(v.memory_total);
  gpu["temperature"] = whole(v.temperature);
  gpu["clock"] = whole(v.clock);
  gpu["power"] = power;
  gpu["fan_speed"] = whole(v.fan_speed);
  return gpu;
}

// The loaded, initialised library and its functions.
struct NvmlReader::Library {
  std::unique_ptr<platform::SharedLibrary> module;
  std::filesystem::path path;
  nvmlReturn_t (*init)() = nullptr;
  nvmlReturn_t (*shutdown)() = nullptr;
  nvmlReturn_t (*count)(unsigned int*) = nullptr;
  nvmlReturn_t (*handle)(unsigned int, nvmlDevice_t*) = nullptr;
  nvmlReturn_t (*name)(nvmlDevice_t, char*, unsigned int) = nullptr;
  nvmlReturn_t (*utilization)(nvmlDevice_t, nvmlUtilization_t*) = nullptr;
  nvmlReturn_t (*memory)(nvmlDevice_t, nvmlMemory_t*) = nullptr;
  nvmlReturn_t (*temperature)(nvmlDevice_t, int, unsigned int*) = nullptr;
  nvmlReturn_t (*clock)(nvmlDevice_t, int, unsigned int*) = nullptr;
  nvmlReturn_t (*power)(nvmlDevice_t, unsigned int*) = nullptr;
  nvmlReturn_t (*fan)(nvmlDevice_t, unsigned int*) = nullptr;
  bool initialised = false;

  // The body runs before the members are destroyed, so shutdown is called while the module that
  // holds its code is still loaded. A library whose init failed or was never reached is unloaded
  // without it.
  ~Library() {
    if (initialised) shutdown();
  }

  // Every function found; else the name of the first one missing.
  std::optional<std::string> resolve() {
    auto find = [this](auto& function, const char* symbol) {
      // The cast takes the pointer type from the member it fills. Nothing checks that type against
      // the library, so a member's signature must match the symbol named for it below.
      function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(module->symbol(symbol));
      return function != nullptr;
    };
    if (!find(init, "nvmlInit_v2")) return "nvmlInit_v2";
    if (!find(shutdown, "nvmlShutdown")) return "nvmlShutdown";
    if (!find(count, "nvmlDeviceGetCount_v2")) return "nvmlDeviceGetCount_v2";
    if (!find(handle, "nvmlDeviceGetHandleByIndex_v2")) return "nvmlDeviceGetHandleByIndex_v2";
    if (!find(name, "nvmlDeviceGetName")) return "nvmlDeviceGetName";
    if (!find(utilization, "nvmlDeviceGetUtilizationRates")) return "nvmlDeviceGetUtilizationRates";
    if (!find(memory, "nvmlDeviceGetMemoryInfo")) return "nvmlDeviceGetMemoryInfo";
    if (!find(temperature, "nvmlDeviceGetTemperature")) return "nvmlDeviceGetTemperature";
    if (!find(clock, "nvmlDeviceGetClockInfo")) return "nvmlDeviceGetClockInfo";
    if (!find(power, "nvmlDeviceGetPowerUsage")) return "nvmlDeviceGetPowerUsage";
    if (!find(fan, "nvmlDeviceGetFanSpeed")) return "nvmlDeviceGetFanSpeed";
    return std::nullopt;
  }
};

NvmlReader::NvmlReader(std::vector<std::filesystem::path> library_paths, SourceBoard* board)
    : library_paths_(std::move(library_paths)), board_(board) {}

// Leaves the board null, so a reader built this way reports no state.
NvmlReader::NvmlReader() : NvmlReader(platform::gpu_management_library_paths()) {}

NvmlReader::~NvmlReader() = default;

// Runs with mutex_ held, as both callers hold it; the board must therefore not call back into
// read_gpu_stats.
void NvmlReader::_report(SourceState state, std::string detail) {
  if (board_ == nullptr) return;
  try {
    board_->report("nvml", state, std::move(detail));
  } catch (...) {
    // the board is for the user only
  }
}

// Only a path that cannot be opened leads on to the next one. The first library that opens decides
// the outcome: if it lacks a function or its init fails, the search ends there.
bool NvmlReader::_ready(std::chrono::steady_clock::time_point now) {
  if (library_) return true;
  if (failed_ && now - *failed_ < RETRY_AFTER) return false;
  // Set before the attempt, so that every way out but success, an exception included, starts the
  // wait. After a failure at 0 s, a call at 59 s returns false without touching the disk or the
  // board, and one at 60 s tries again.
  failed_ = now;
  std::string not_found;
  for (const auto& path : library_paths_) {
    std::string error;
    auto module = platform::SharedLibrary::open(path, error);
    if (!module) {
      not_found += (not_found.empty() ? "" : "; ") + error;
      continue;
    }
    auto library = std::make_unique<Library>();
    library->module = std::move(module);
    library->path = path;
    if (const auto missing = library->resolve()) {
      _report(SourceState::failed, *missing + " missing in " + path.string());
      return false;
    }
    if (const nvmlReturn_t rc = library->init(); rc != NVML_SUCCESS) {
      _report(SourceState::failed, returned("nvmlInit_v2", rc));
      return false;
    }
    // Set only after init succeeded, as it obliges the destructor to call shutdown.
    library->initialised = true;
    library_ = std::move(library);
    failed_.reset();
    return true;
  }
  _report(SourceState::absent, not_found.empty() ? "no place to look for the library" : not_found);
  return false;
}

std::optional<std::vector<Json>> NvmlReader::read_gpu_stats() noexcept {
  try {
    const std::lock_guard lock(mutex_);
    if (!_ready(std::chrono::steady_clock::now())) return std::nullopt;
    Library& lib = *library_;
    unsigned int count = 0;
    if (const nvmlReturn_t rc = lib.count(&count); rc != NVML_SUCCESS) {
      _report(SourceState::failed, returned("nvmlDeviceGetCount_v2", rc));
      return std::nullopt;
    }
    std::vector<Json> gpus;
    std::string refused;  // "GPU 1: power, fan_speed"
    // The fixed limit bounds the loop whatever count the library gives.
    for (unsigned int i = 0; i < count && i < 64; ++i) {
      nvmlDevice_t device = nullptr;
      if (const nvmlReturn_t rc = lib.handle(i, &device); rc != NVML_SUCCESS) {
        _report(SourceState::failed, "GPU " + std::to_string(i) + ": " + returned("nvmlDeviceGetHandleByIndex_v2", rc));
        // Drops the records gathered so far: the caller gets all GPUs from one source, never a
        // partial list.
        return std::nullopt;
      }
      char name[NAME_BUFFER_SIZE] = {};
      if (const nvmlReturn_t rc = lib.name(device, name, NAME_BUFFER_SIZE); rc != NVML_SUCCESS) {
        _report(SourceState::failed, "GPU " + std::to_string(i) + ": " + returned("nvmlDeviceGetName", rc));
        return std::nullopt;
      }
      // Guarantees an end to the text before it is copied into a string.
      name[NAME_BUFFER_SIZE - 1] = '\0';
      NvmlGpuValues v;
      v.index = i;
      v.name = name;
      std::string missing;
      auto note = [&missing](const char* field) { missing += (missing.empty() ? "" : ", ") + std::string(field); };
      nvmlUtilization_t utilization{};
      if (lib.utilization(device, &utilization) == NVML_SUCCESS) v.load = utilization.gpu; else note("load");
      nvmlMemory_t memory{};
      if (lib.memory(device, &memory) == NVML_SUCCESS) {
        v.memory_used = memory.used;
        v.memory_total = memory.total;
      } else {
        note("memory");
      }
      // Shared by the four calls below; it is read only after a call succeeded, so a value left by
      // an earlier one never reaches a wrong field.
      unsigned int value = 0;
      if (lib.temperature(device, NVML_TEMPERATURE_GPU, &value) == NVML_SUCCESS) v.temperature = value; else note("temperature");
      if (lib.clock(device, NVML_CLOCK_GRAPHICS, &value) == NVML_SUCCESS) v.clock = value; else note("clock");
      if (lib.power(device, &value) == NVML_SUCCESS) v.power = value; else note("power");
      if (lib.fan(device, &value) == NVML_SUCCESS) v.fan_speed = value; else note("fan_speed");
      // With two GPUs the reported detail can read "2 GPUs; GPU 1 without power, fan_speed"; the
      // state is still ok.
      if (!missing.empty()) refused += "; GPU " + std::to_string(i) + " without " + missing;
      gpus.push_back(nvml_gpu_record(v));
    }
    _report(SourceState::ok, std::to_string(gpus.size()) + (gpus.size() == 1 ? " GPU" : " GPUs") + refused);
    return gpus;
  } catch (...) {
    // Nothing is reported here; the caller falls back to nvidia-smi as after any other failure.
    return std::nullopt;
  }
}

}  // namespace zs
