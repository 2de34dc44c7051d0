/*
 * Turns rows queried over WMI into a CPU temperature and a list of GPU records. Both reads take
 * the same path: find the calling thread's slot, get a usable connection from it, query, then
 * choose among the rows. The helpers throw on a missing or mistyped property, and the read that
 * called them catches this like a failed query: it reports, drops its connection and answers
 * empty. The threads share a failure counter, which each slot compares with the count it stored
 * when it connected.
 */
#include "readers/lhm_reader.hpp"

#include "json/rounding.hpp"
#include "readers/game_name.hpp"
#include "readers/lhm_http_reader.hpp"

#include <charconv>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace zs {

namespace {

using platform::WmiRow;
using platform::WmiValue;

constexpr std::string_view CPU_TEMPERATURE_QUERY =
    "SELECT Name, Value, Parent FROM Sensor WHERE SensorType='Temperature'";
constexpr std::string_view HARDWARE_QUERY = "SELECT HardwareType, Name, Identifier FROM Hardware";
// Left open at the end: read_gpu_stats appends the quoted identifier of one piece of hardware.
constexpr std::string_view GPU_SENSOR_QUERY = "SELECT Name, Value, SensorType FROM Sensor WHERE Parent=";

// A number that no other thread has; thread ids may be reused after a thread ends, these not.
std::uint64_t this_thread_serial() {
  static std::atomic<std::uint64_t> next{1};
  // Initialised on a thread's first call here, so each thread draws one number and keeps it; the
  // atomic increment keeps two threads from drawing the same one.
  thread_local const std::uint64_t serial = next++;
  return serial;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The reference points into the row, so the row must outlive it.
const WmiValue& property(const WmiRow& row, std::string_view name) {
  const WmiValue* value = platform::find_property(row, name);
  if (!value) throw std::runtime_error("instance without " + std::string(name));
  return *value;
}

const std::string& text_property(const WmiRow& row, std::string_view name) {
  const auto* text = std::get_if<std::string>(&property(row, name));
  if (!text) throw std::runtime_error(std::string(name) + " is no text");
  return *text;
}

// The type must be exactly "gpu" once lower-cased. A type such as "GpuNvidia" becomes "gpunvidia"
// and fails that test, so the name decides.
bool is_gpu_hardware(const WmiRow& hardware) {
  if (unicode_lower(text_property(hardware, "HardwareType")) == "gpu") return true;
  const std::string name = unicode_lower(text_property(hardware, "Name"));
  return contains(name, "gpu") || contains(name, "nvidia") || contains(name, "radeon");
}

// The record field that a GPU sensor feeds (first rule that fits), or none, with the rank of
// the sensor's name for that field: a sensor replaces the field's value when its rank is lower
// (better) than that of the one that set it, or equal and `tie_replaces`. The ranks keep the
// exact names LibreHardwareMonitor gives the right readings ahead of the others that the rules
// also match: "GPU Memory Used" before the D3D counters (the shared one, system memory the GPU
// borrowed, never counts), "GPU Package" before a connector pin's power, "GPU Fan" or the
// first numbered fan.
struct GpuPick {
  const char* field = nullptr;
  int rank = 0;
  bool tie_replaces = true;
};

// The position in the list, or the list's length for a name not in it. With {"gpu package", "gpu
// ppt", "gpu core", "gpu power"}, "gpu core" gives 2 and an unlisted name gives 4, behind all
// listed ones.
int rank_of(std::string_view name, std::initializer_list<std::string_view> names) {
  int rank = 0;
  for (const std::string_view n : names) {
    if (name == n) return rank;
    ++rank;
  }
  return rank;
}

bool is_numbered_gpu_fan(std::string_view name) {
  // substr(0, 8) accepts a shorter name and merely compares unequal; the substr(8) below would
  // throw on one, so this test has to come first.
  if (name.substr(0, 8) != "gpu fan ") return false;
  const std::string_view n = name.substr(8);
  return !n.empty() && n.find_first_not_of("0123456789") == std::string_view::npos;
}

// Expects both texts in lower case. The order of the rules matters: a temperature name holding
// both "core" and "hot" feeds "temperature", because the hot spot rule comes last.
GpuPick gpu_field(std::string_view type, std::string_view name) {
  if (type == "load" && contains(name, "core")) return {"load", rank_of(name, {"gpu core"})};
  if (type == "temperature" && contains(name, "core")) return {"temperature", rank_of(name, {"gpu core"})};
  if ((type == "smalldata" || type == "data") && contains(name, "memory") && contains(name, "used")) {
    if (name == "d3d shared memory used") return {};
    return {"memory_used", rank_of(name, {"gpu memory used", "d3d dedicated memory used"})};
  }
  if (type == "clock" && contains(name, "core")) return {"clock", rank_of(name, {"gpu core"})};
  if (type == "fan") {
    if (name == "gpu fan") return {"fan_speed", 0};
    // Ties do not replace here, so "gpu fan 1" keeps the field when "gpu fan 2" follows, while a
    // plain "gpu fan" with rank 0 still takes it over from either.
    if (is_numbered_gpu_fan(name)) return {"fan_speed", 1, false};
    return {"fan_speed", 2};
  }
  if (type == "power") return {"power", rank_of(name, {"gpu package", "gpu ppt", "gpu core", "gpu power"})};
  if (type == "temperature" && contains(name, "hot")) return {"temperature_hotspot", rank_of(name, {"gpu hot spot"})};
  return {};
}

Json new_gpu_record(const WmiRow& hardware) {
  return lhm_gpu_record(text_property(hardware, "Identifier"), text_property(hardware, "Name"));
}

}  // namespace

Json lhm_gpu_record(std::string id, std::string name) {
  Json record = Json::object();
  record["id"] = std::move(id);
  record["name"] = std::move(name);
  record["load"] = 0;
  record["memory_used"] = 0;
  record["memory_total"] = 0;
  record["temperature"] = 0;
  record["clock"] = 0;
  record["fan_speed"] = 0;
  record["power"] = 0;
  return record;
}

bool is_cpu_temperature_name(std::string_view name) noexcept {
  return (contains(name, "CPU") || contains(name, "Core") || contains(name, "Package")) && !contains(name, "GPU");
}

std::optional<double> parse_real_text(std::string_view text) noexcept {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  // from_chars takes a minus but no plus.
  if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double value = 0;
  // Reads independently of the locale, with "." as the decimal separator. The whole text must be
  // used up: "46.9 C" stops at the space and gives none, as does a number out of double's range.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

LHMReader::LHMReader(platform::WmiConnector connector) : connector_(std::move(connector)) {}

LHMReader::~LHMReader() = default;

std::optional<double> LHMReader::_parse_value(const WmiValue& value) noexcept {
  if (const auto* real = std::get_if<double>(&value)) return *real;
  if (const auto* whole = std::get_if<std::int64_t>(&value)) return static_cast<double>(*whole);
  if (const auto* text = std::get_if<std::string>(&value)) {
    try {
      // Works on a copy, whose allocation can throw; the catch keeps that inside this noexcept
      // function. A text with both separators, "1.234,5", becomes "1.234.5" and is refused rather
      // than misread.
      std::string dotted = *text;
      for (char& c : dotted) {
        if (c == ',') c = '.';
      }
      return parse_real_text(dotted);
    } catch (...) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

LHMReader::ThreadConnection& LHMReader::_own_slot() {
  // The lock covers only the lookup or insertion in the map. The reference is used after it is
  // released, which works because map nodes stay in place and no slot is erased here.
  const std::lock_guard lock(slots_mutex_);
  return slots_[this_thread_serial()];
}

bool LHMReader::connect() noexcept {
  ThreadConnection* slot = nullptr;
  try {
    slot = &_own_slot();
    // Read before connecting, not after: if another thread fails while this one connects, the
    // stored count is already behind and the next call connects again.
    const std::uint64_t epoch = epoch_.load();
    auto client = connector_ ? connector_(LHM_NAMESPACE) : nullptr;
    if (!client) throw std::runtime_error("no WMI connection");
    // The old connection goes here, on the thread that made it.
    slot->wmi_client = std::move(client);
    slot->epoch = epoch;
    connected_.store(true);
    report_(SourceState::ok, "namespace " + std::string(LHM_NAMESPACE) + " found");
    return true;
  } catch (...) {
    _report_failure(std::current_exception(), true);
    // The slot is null only when looking it up threw. There is then no connection to drop, but the
    // failure still has to be counted for the other threads.
    if (slot) {
      _fail(*slot);
    } else {
      epoch_.fetch_add(1);
      connected_.store(false);
    }
    return false;
  }
}

platform::WmiConnection* LHMReader::_connection() {
  ThreadConnection& slot = _own_slot();
  // If this slot connected at count 3 and another thread's failure raised the count to 4, the
  // connection is replaced although it never failed itself.
  if (!slot.wmi_client || slot.epoch != epoch_.load()) {
    if (!connect()) return nullptr;
  }
  return slot.wmi_client.get();
}

void LHMReader::_fail(ThreadConnection& slot) noexcept {
  // Only the calling thread's connection is released here. The other threads find the raised count
  // on their next call and replace their own.
  slot.wmi_client.reset();
  epoch_.fetch_add(1);
  connected_.store(false);
}

std::optional<double> LHMReader::read_cpu_temp() noexcept {
  ThreadConnection* slot = nullptr;
  try {
    slot = &_own_slot();
    platform::WmiConnection* client = _connection();
    // connect() has already reported and counted this failure, so returning directly avoids doing
    // both twice.
    if (!client) return std::nullopt;
    const std::vector<WmiRow> sensors = client->query(CPU_TEMPERATURE_QUERY);
    // The CPU's own sensors when the tree has CPU hardware: the board's Super-I/O readings
    // named "CPU ..." come first in it, and an AMD part's "Core (Tctl)" carries an offset. The
    // same picks as from the web server (pick_cpu_temperature); WMI gives a missing value as 0.
    std::vector<LhmSensor> own;
    for (const WmiRow& sensor : sensors) {
      const WmiValue* parent = platform::find_property(sensor, "Parent");
      const auto* parent_id = parent ? std::get_if<std::string>(parent) : nullptr;
      if (!parent_id) continue;
      std::optional<double> value = _parse_value(property(sensor, "Value"));
      // Written as a negated comparison so that NaN is dropped along with 0 and negative values.
      // The sensor itself stays in the list, without a reading.
      if (value && !(*value > 0)) value.reset();
      own.push_back({*parent_id, "", "Temperature", text_property(sensor, "Name"), value});
    }
    if (const std::optional<double> cpu = pick_cpu_temperature(own)) return cpu;
    // Reached when the CPU hardware gave no temperature, for instance because no row had a text
    // parent. Any sensor that fits the name rule may then answer, in row order.
    for (const WmiRow& sensor : sensors) {
      if (!is_cpu_temperature_name(text_property(sensor, "Name"))) continue;
      const std::optional<double> value = _parse_value(property(sensor, "Value"));
      if (value && *value > 0) return round_to(*value, 1);
    }
    return std::nullopt;
  } catch (...) {
    _report_failure(std::current_exception(), false);
    if (slot) _fail(*slot);
    return std::nullopt;
  }
}

// Runs one query for the hardware and one more for each GPU. An exception at any point discards
// the records already built, so a partial list is not returned.
std::vector<Json> LHMReader::read_gpu_stats() noexcept {
  ThreadConnection* slot = nullptr;
  try {
    slot = &_own_slot();
    platform::WmiConnection* client = _connection();
    if (!client) return {};
    std::vector<Json> records;
    const std::vector<WmiRow> hardware_list = client->query(HARDWARE_QUERY);
    for (const WmiRow& hardware : hardware_list) {
      if (!is_gpu_hardware(hardware)) continue;
      Json record = new_gpu_record(hardware);
      const std::string query =
          std::string(GPU_SENSOR_QUERY) + platform::wql_quote(text_property(hardware, "Identifier"));
      const std::vector<WmiRow> sensors = client->query(query);
      // The keys view the string literals that gpu_field returns, so they stay valid. The map
      // starts empty for each GPU, so ranks do not carry over between cards.
      std::map<std::string_view, int> ranks;  // field: rank of the sensor that set it
      for (const WmiRow& sensor : sensors) {
        const std::optional<double> value = _parse_value(property(sensor, "Value"));
        // Skipped before ranking, so an unreadable value cannot hold a field against a
        // lower-ranked sensor that has one. A readable 0 does count.
        if (!value) continue;
        const std::string type = unicode_lower(text_property(sensor, "SensorType"));
        const std::string name = unicode_lower(text_property(sensor, "Name"));
        const GpuPick pick = gpu_field(type, name);
        if (!pick.field) continue;
        // The first sensor for a field sets it whatever its rank. If "d3d dedicated memory used"
        // (rank 1) comes first, "gpu memory used" (rank 0) replaces it; in the opposite order the
        // later one is skipped.
        const auto [it, first] = ranks.try_emplace(pick.field, pick.rank);
        if (!first) {
          if (pick.rank > it->second || (pick.rank == it->second && !pick.tie_replaces)) continue;
          it->second = pick.rank;
        }
        // Stored unrounded. For "temperature_hotspot" this also creates the key, which a new
        // record does not have.
        record[pick.field] = *value;
      }
      records.push_back(std::move(record));
    }
    return records;
  } catch (...) {
    _report_failure(std::current_exception(), false);
    if (slot) _fail(*slot);
    return {};
  }
}

void LHMReader::_report_failure(std::exception_ptr failure, bool connecting) const noexcept {
  if (!report_) return;
  try {
    // The inner try rethrows the failure to sort it by type. The outer one catches what building
    // the text or the reporter itself may throw, since leaving a noexcept function that way would
    // end the program.
    try {
      std::rethrow_exception(failure);
    } catch (const platform::WmiNamespaceNotFound&) {
      if (!platform::wmi_namespace_can_exist(LHM_NAMESPACE)) {
        report_(SourceState::not_applicable, "no WMI on this system");
      } else {
        report_(SourceState::absent, "namespace " + std::string(LHM_NAMESPACE) + " missing");
      }
    } catch (const std::exception& e) {
      report_(SourceState::failed, std::string(connecting ? "connect failed: " : "query failed: ") + e.what());
    } catch (...) {
      report_(SourceState::failed, connecting ? "connect failed" : "query failed");
    }
  } catch (...) {
    // the board's line stays as it was
  }
}

}  // namespace zs
