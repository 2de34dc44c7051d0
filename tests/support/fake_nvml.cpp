// A stand-in for the GPU maker's management library, loaded by the NVML reader's tests in place
// of the real one (a shared library on Linux, a DLL under Wine). It answers from a table file
// named by the environment variable ZS_FAKE_NVML_TABLE, read at each nvmlInit_v2:
//
//   init 0                      what nvmlInit_v2 returns (default 0)
//   count 2                     what nvmlDeviceGetCount_v2 returns; "!N": the call fails with N
//                               (default: the number of gpu lines)
//   gpu H|name|load|used|total|temperature|clock|power|fan
//
// one gpu line per GPU in index order: H the return of nvmlDeviceGetHandleByIndex_v2, memory in
// bytes, power in milliwatts; a field "!N" makes its call return N (for used or total, the
// memory call). Each nvmlInit_v2 and nvmlShutdown appends "init" or "shutdown" to the file named
// by ZS_FAKE_NVML_LOG, when set. Plain C library only, so the DLL needs nothing beside it.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#define FAKE_EXPORT extern "C" __declspec(dllexport)
#else
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

constexpr int kMaxGpus = 8;
constexpr int kFields = 9;  // handle, name, load, used, total, temperature, clock, power, fan

struct Field {
  int rc = 0;  // what the call returns
  unsigned long long value = 0;
  char text[96] = {};
};

struct Gpu {
  Field fields[kFields];
};

int g_init_rc = 0;
int g_count_rc = 0;
int g_count = -1;
int g_gpus = 0;
Gpu g_table[kMaxGpus];

bool env(const char* name, char* out, unsigned size) {
#ifdef _WIN32
  const DWORD n = GetEnvironmentVariableA(name, out, size);
  return n > 0 && n < size;
#else
  const char* value = std::getenv(name);
  if (value == nullptr || std::strlen(value) >= size) return false;
  std::strcpy(out, value);
  return true;
#endif
}

void log_call(const char* what) {
  char path[1024];
  if (!env("ZS_FAKE_NVML_LOG", path, sizeof path)) return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s\n", what);
    std::fclose(f);
  }
}

void parse_field(const char* text, Field& field) {
  if (text[0] == '!') {
    field.rc = std::atoi(text + 1);
    return;
  }
  field.value = std::strtoull(text, nullptr, 10);
  std::snprintf(field.text, sizeof field.text, "%s", text);
}

void load_table() {
  g_init_rc = 0;
  g_count_rc = 0;
  g_count = -1;
  g_gpus = 0;
  char path[1024];
  if (!env("ZS_FAKE_NVML_TABLE", path, sizeof path)) return;
  FILE* f = std::fopen(path, "r");
  if (f == nullptr) return;
  char line[512];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    line[std::strcspn(line, "\r\n")] = '\0';
    if (std::strncmp(line, "init ", 5) == 0) {
      g_init_rc = std::atoi(line + 5);
    } else if (std::strncmp(line, "count ", 6) == 0) {
      Field field;
      parse_field(line + 6, field);
      g_count_rc = field.rc;
      g_count = static_cast<int>(field.value);
    } else if (std::strncmp(line, "gpu ", 4) == 0 && g_gpus < kMaxGpus) {
      Gpu& gpu = g_table[g_gpus++];
      gpu = Gpu{};
      char* rest = line + 4;
      for (int i = 0; i < kFields; ++i) {
        char* bar = std::strchr(rest, '|');
        if (bar != nullptr) *bar = '\0';
        parse_field(rest, gpu.fields[i]);
        if (bar == nullptr) break;
        rest = bar + 1;
      }
    }
  }
  std::fclose(f);
}

// A device handle is 1 + the index.
Gpu* gpu_of(void* device) {
  const auto i = reinterpret_cast<unsigned long long>(device);
  if (i < 1 || i > static_cast<unsigned long long>(g_gpus)) return nullptr;
  return &g_table[i - 1];
}

constexpr int kInvalidArgument = 2;

int unsigned_field(void* device, int index, unsigned int* out) {
  Gpu* gpu = gpu_of(device);
  if (gpu == nullptr || out == nullptr) return kInvalidArgument;
  if (gpu->fields[index].rc != 0) return gpu->fields[index].rc;
  *out = static_cast<unsigned int>(gpu->fields[index].value);
  return 0;
}

}  // namespace

FAKE_EXPORT int nvmlInit_v2() {
  load_table();
  log_call("init");
  return g_init_rc;
}

FAKE_EXPORT int nvmlShutdown() {
  log_call("shutdown");
  return 0;
}

FAKE_EXPORT int nvmlDeviceGetCount_v2(unsigned int* count) {
  if (g_count_rc != 0) return g_count_rc;
  *count = static_cast<unsigned int>(g_count >= 0 ? g_count : g_gpus);
  return 0;
}

FAKE_EXPORT int nvmlDeviceGetHandleByIndex_v2(unsigned int index, void** device) {
  if (index >= static_cast<unsigned int>(g_gpus)) return kInvalidArgument;
  const Field& h = g_table[index].fields[0];
  if (h.rc != 0 || h.value != 0) return h.rc != 0 ? h.rc : static_cast<int>(h.value);
  *device = reinterpret_cast<void*>(static_cast<unsigned long long>(index) + 1);
  return 0;
}

FAKE_EXPORT int nvmlDeviceGetName(void* device, char* name, unsigned int length) {
  Gpu* gpu = gpu_of(device);
  if (gpu == nullptr || name == nullptr || length == 0) return kInvalidArgument;
  if (gpu->fields[1].rc != 0) return gpu->fields[1].rc;
  std::snprintf(name, length, "%s", gpu->fields[1].text);
  return 0;
}

FAKE_EXPORT int nvmlDeviceGetUtilizationRates(void* device, unsigned int* rates) {
  // {gpu, memory}
  unsigned int gpu = 0;
  const int rc = unsigned_field(device, 2, &gpu);
  if (rc == 0) {
    rates[0] = gpu;
    rates[1] = 0;
  }
  return rc;
}

FAKE_EXPORT int nvmlDeviceGetMemoryInfo(void* device, unsigned long long* memory) {
  // {total, free, used}
  Gpu* gpu = gpu_of(device);
  if (gpu == nullptr || memory == nullptr) return kInvalidArgument;
  if (gpu->fields[3].rc != 0) return gpu->fields[3].rc;
  if (gpu->fields[4].rc != 0) return gpu->fields[4].rc;
  memory[0] = gpu->fields[4].value;
  memory[2] = gpu->fields[3].value;
  memory[1] = memory[0] - memory[2];
  return 0;
}

FAKE_EXPORT int nvmlDeviceGetTemperature(void* device, int sensor, unsigned int* value) {
  if (sensor != 0) return kInvalidArgument;
  return unsigned_field(device, 5, value);
}

FAKE_EXPORT int nvmlDeviceGetClockInfo(void* device, int type, unsigned int* value) {
  if (type != 0) return kInvalidArgument;
  return unsigned_field(device, 6, value);
}

FAKE_EXPORT int nvmlDeviceGetPowerUsage(void* device, unsigned int* value) { return unsigned_field(device, 7, value); }

FAKE_EXPORT int nvmlDeviceGetFanSpeed(void* device, unsigned int* value) { return unsigned_field(device, 8, value); }
