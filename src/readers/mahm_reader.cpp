#include "readers/mahm_reader.hpp"

#include "json/rounding.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <exception>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace zs {

namespace {

std::uint32_t read_u32(std::span<const std::byte> bytes, std::size_t offset) noexcept {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    v |= std::uint32_t{std::to_integer<std::uint8_t>(bytes[offset + i])} << (8 * i);
  }
  return v;
}

bool contains(std::string_view text, std::string_view part) noexcept {
  return text.find(part) != std::string_view::npos;
}

// Why a scan stopped early, if it did.
enum class Step { next, stop, view_end, read_failure };

// One entry's source name, copied out of the view once so that every test on it sees the same
// bytes (Afterburner may be writing meanwhile), with its lower-case form. Names are one byte
// per character (ISO-8859-1); only ASCII letters change case, as no other character of that
// set lower-cases into ASCII.
class EntryName {
 public:
  EntryName(std::span<const std::byte> view, std::uint64_t start) noexcept {
    const std::size_t width = static_cast<std::size_t>(
        std::min<std::uint64_t>(mahm::NAME_WIDTH, view.size() - start));
    const char* field = reinterpret_cast<const char*>(view.data() + start);
    // NUL characters go from both ends only; bytes after an inner NUL stay in the name.
    std::size_t first = 0;
    std::size_t last = width;
    while (first < last && field[first] == '\0') ++first;
    // Names are short and the field is NUL-padded: skip the padding a word at a time.
    while (last - first >= 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, field + last - 8, 8);
      if (word != 0) break;
      last -= 8;
    }
    while (last > first && field[last - 1] == '\0') --last;
    const std::size_t length = last - first;
    std::memcpy(raw_.data(), field + first, length);
    for (std::size_t i = 0; i < length; ++i) {
      const char c = raw_[i];
      lower_[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    name_ = std::string_view(raw_.data(), length);
    lower_name_ = std::string_view(lower_.data(), length);
  }
  EntryName(const EntryName&) = delete;
  EntryName& operator=(const EntryName&) = delete;

  std::string_view text() const noexcept { return name_; }
  std::string_view lower() const noexcept { return lower_name_; }

 private:
  std::array<char, mahm::NAME_WIDTH> raw_;
  std::array<char, mahm::NAME_WIDTH> lower_;
  std::string_view name_;
  std::string_view lower_name_;
};

// The current value at `position`: none with `end` set when the position lies beyond the view
// (view_end) or leaves fewer than 4 bytes (read_failure).
std::optional<float> read_value(std::span<const std::byte> view, std::uint64_t position,
                                Step& end) noexcept {
  if (position > view.size()) {
    end = Step::view_end;
    return std::nullopt;
  }
  if (view.size() - position < mahm::VALUE_WIDTH) {
    end = Step::read_failure;
    return std::nullopt;
  }
  return std::bit_cast<float>(read_u32(view, static_cast<std::size_t>(position)));
}

// Visits entries 0 .. count - 1 in memory order until `visit` returns other than next.
// `visit(const EntryName&, std::uint64_t value_position)`.
template <class Visit>
Step scan_entries(std::span<const std::byte> view, const MahmHeader& header, Visit&& visit) {
  std::uint64_t count = header.entry_count;
  // With an entry size of 0 every entry is the same bytes and a second visit changes nothing
  // in any result: one visit stands for all of them, however large the count.
  if (header.entry_size == 0) count = std::min<std::uint64_t>(count, 1);
  for (std::uint64_t i = 0; i < count; ++i) {
    // At most (2^32 - 1)^2: no overflow in 64 bits.
    const std::uint64_t start = std::uint64_t{header.header_size} + i * header.entry_size;
    if (start > view.size()) return Step::view_end;
    const EntryName name(view, start);
    const Step step = visit(name, start + mahm::VALUE_OFFSET);
    if (step != Step::next) return step;
  }
  return Step::next;
}

// GPU number of a first word: the word with every "GPU" taken out must be a non-empty run of
// the digits 0-9. Kept as digits without leading zeros ("GPU01" -> "1"), so any length works.
bool gpu_number(std::string_view first_word, std::string& number) {
  std::string digits;
  std::size_t i = 0;
  while (i < first_word.size()) {
    if (first_word.substr(i, 3) == "GPU") {
      i += 3;
      continue;
    }
    const char c = first_word[i++];
    if (c < '0' || c > '9') return false;
    digits += c;
  }
  if (digits.empty()) return false;
  const std::size_t nonzero = digits.find_first_not_of('0');
  number = nonzero == std::string::npos ? "0" : digits.substr(nonzero);
  return true;
}

// The fields that entries set; a field not set goes out as its initial value, the integer 0.
struct GpuFields {
  std::string number;
  std::optional<double> load;
  std::optional<double> memory_used;
  std::optional<double> temperature;
  std::optional<double> clock;
  std::optional<double> memory_clock;
  std::optional<double> fan_speed;
  std::optional<double> power;
  std::optional<double> temperature_hotspot;  // the key exists only once such an entry is seen
};

// GPU numbers ascending; as digit strings without leading zeros, shorter is smaller.
bool number_less(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

class GpuTable {
 public:
  GpuFields& record(std::string_view number) {
    for (GpuFields& g : gpus_) {
      if (g.number == number) return g;
    }
    GpuFields& g = gpus_.emplace_back();
    g.number = std::string(number);
    return g;
  }

  std::vector<Json> records() {
    std::sort(gpus_.begin(), gpus_.end(),
              [](const GpuFields& a, const GpuFields& b) { return number_less(a.number, b.number); });
    std::vector<Json> out;
    out.reserve(gpus_.size());
    for (const GpuFields& g : gpus_) out.push_back(to_json(g));
    return out;
  }

 private:
  static Json to_json(const GpuFields& g) {
    Json r = Json::object();
    r["id"] = g.number;
    r["name"] = "GPU " + g.number;
    const auto put = [&r](const char* key, const std::optional<double>& value) {
      if (value) {
        r[key] = *value;
      } else {
        r[key] = 0;
      }
    };
    put("load", g.load);
    put("memory_used", g.memory_used);
    r["memory_total"] = 0;
    put("temperature", g.temperature);
    put("clock", g.clock);
    put("memory_clock", g.memory_clock);
    put("fan_speed", g.fan_speed);
    put("power", g.power);
    if (g.temperature_hotspot) r["temperature_hotspot"] = *g.temperature_hotspot;
    return r;
  }

  std::vector<GpuFields> gpus_;
};

// The metric rules: the first that matches the lower-case metric text sets one field.
void apply_metric(std::string_view metric, double value, GpuFields& gpu) {
  if (contains(metric, "temperature")) {
    // "hot" covers "hotspot".
    (contains(metric, "hot") ? gpu.temperature_hotspot : gpu.temperature) = value;
  } else if (contains(metric, "usage") && !contains(metric, "memory") && !contains(metric, "bus") &&
             !contains(metric, "fb") && !contains(metric, "vid")) {
    gpu.load = value;
  } else if (contains(metric, "memory usage")) {
    gpu.memory_used = value;
  } else if (metric == "clock" || contains(metric, "core clock")) {
    gpu.clock = round_to(value, 0);
  } else if (contains(metric, "memory clock")) {
    gpu.memory_clock = round_to(value, 0);
  } else if (contains(metric, "fan")) {
    gpu.fan_speed = round_to(value, 0);
  } else if (contains(metric, "power")) {
    gpu.power = round_to(value, 1);
  }
}

bool is_cpu_temperature_name(const EntryName& name) noexcept {
  return contains(name.text(), "CPU") && contains(name.lower(), "temperature");
}

void console_line(std::string_view text) noexcept {
  try {
    std::cout << text << std::endl;
  } catch (...) {
    // diagnostics only
  }
}

}  // namespace

std::optional<MahmHeader> parse_mahm_header(std::span<const std::byte> probe) noexcept {
  if (probe.size() < mahm::HEADER_FIELDS_END) return std::nullopt;
  const bool accepted =
      std::any_of(mahm::SIGNATURES.begin(), mahm::SIGNATURES.end(), [&](const auto& signature) {
        for (std::size_t i = 0; i < signature.size(); ++i) {
          if (std::to_integer<std::uint8_t>(probe[mahm::SIGNATURE_OFFSET + i]) != signature[i]) {
            return false;
          }
        }
        return true;
      });
  if (!accepted) return std::nullopt;
  MahmHeader header;
  header.header_size = read_u32(probe, mahm::HEADER_SIZE_OFFSET);
  header.entry_count = read_u32(probe, mahm::ENTRY_COUNT_OFFSET);
  header.entry_size = read_u32(probe, mahm::ENTRY_SIZE_OFFSET);
  return header;
}

std::optional<MahmSummary> scan_mahm_summary(std::span<const std::byte> view,
                                             const MahmHeader& header) {
  MahmSummary summary;
  GpuTable gpus;
  const Step end = scan_entries(view, header, [&](const EntryName& entry, std::uint64_t at) {
    // Every entry's value is read, before its name is looked at.
    Step cut = Step::next;
    const std::optional<float> stored = read_value(view, at, cut);
    if (!stored) return cut;
    const double value = *stored;
    const std::string_view name = entry.text();
    if (is_cpu_temperature_name(entry) && !contains(name, "GPU")) {
      // The exact name always wins; other CPU temperatures only fill a gap with a real reading.
      if (name == "CPU temperature") {
        summary.cpu_temp = round_to(value, 1);
      } else if (!summary.cpu_temp && value > 0) {
        summary.cpu_temp = round_to(value, 1);
      }
    } else if (name == "CPU usage") {
      summary.cpu_usage = round_to(value, 1);
    } else if (name == "CPU clock") {
      if (!summary.cpu_clock) summary.cpu_clock = round_to(value, 0);
    } else if (name == "CPU power") {
      summary.cpu_power = round_to(value, 1);
    } else if (name.starts_with("GPU") || name == "Core clock" || name == "Memory clock") {
      // Names without a GPU number belong to GPU 1.
      std::string number = "1";
      std::string_view metric = entry.lower();
      const std::size_t space = name.find(' ');
      if (name.starts_with("GPU") && space != std::string_view::npos) {
        metric = entry.lower().substr(space + 1);
        std::string parsed;
        if (gpu_number(name.substr(0, space), parsed)) number = std::move(parsed);
      }
      apply_metric(metric, value, gpus.record(number));
    }
    return Step::next;
  });
  if (end == Step::read_failure) return std::nullopt;
  summary.gpus = gpus.records();
  return summary;
}

std::optional<std::vector<Json>> scan_mahm_gpus(std::span<const std::byte> view,
                                                const MahmHeader& header) {
  GpuTable gpus;
  std::string number;
  const Step end = scan_entries(view, header, [&](const EntryName& entry, std::uint64_t at) {
    const std::string_view name = entry.text();
    if (!name.starts_with("GPU")) return Step::next;
    const std::size_t space = name.find(' ');
    if (space == std::string_view::npos) return Step::next;
    if (!gpu_number(name.substr(0, space), number)) return Step::next;
    // The record exists from the first entry of its GPU, whatever its metric.
    GpuFields& gpu = gpus.record(number);
    Step cut = Step::next;
    const std::optional<float> stored = read_value(view, at, cut);
    if (!stored) return cut;
    apply_metric(entry.lower().substr(space + 1), *stored, gpu);
    return Step::next;
  });
  if (end == Step::read_failure) return std::nullopt;
  return gpus.records();
}

std::optional<double> scan_mahm_cpu_temp(std::span<const std::byte> view,
                                         const MahmHeader& header) {
  std::optional<double> result;
  scan_entries(view, header, [&](const EntryName& entry, std::uint64_t at) {
    if (!is_cpu_temperature_name(entry)) return Step::next;
    Step cut = Step::next;
    const std::optional<float> stored = read_value(view, at, cut);
    if (!stored) return cut;
    // A sensor that reads 0 or less is passed over.
    if (!(*stored > 0)) return Step::next;
    result = round_to(*stored, 1);
    return Step::stop;
  });
  return result;
}

std::optional<double> scan_mahm_cpu_usage(std::span<const std::byte> view,
                                          const MahmHeader& header) {
  std::optional<double> result;
  scan_entries(view, header, [&](const EntryName& entry, std::uint64_t at) {
    if (entry.text() != "CPU usage") return Step::next;
    Step cut = Step::next;
    const std::optional<float> stored = read_value(view, at, cut);
    if (!stored) return cut;
    result = round_to(*stored, 1);
    return Step::stop;
  });
  return result;
}

MAHMReader::MAHMReader(std::string name)
    : MAHMReader(std::move(name), [](std::string_view object, std::size_t size) {
        return platform::open_shared_memory(object, size);
      }) {}

MAHMReader::MAHMReader(std::string name, SharedMemoryOpener open)
    : name_(std::move(name)), open_(std::move(open)) {}

bool MAHMReader::connect() noexcept { return _connect() != nullptr; }

std::shared_ptr<const MAHMReader::Connection> MAHMReader::_connect() noexcept {
  try {
    const std::lock_guard connect_lock(connect_mutex_);
    // Another thread may have connected while this one waited.
    if (auto held = _current()) return held;
    MahmHeader header;
    {
      // The probe is unmapped at the end of this block, whatever happens.
      const std::unique_ptr<platform::SharedMemoryView> probe = open_(name_, mahm::PROBE_SIZE);
      if (!probe) throw std::runtime_error("no probe view");
      const std::optional<MahmHeader> parsed = parse_mahm_header(probe->bytes());
      if (!parsed) {
        report_(SourceState::failed, name_ + " found, header not recognised");
        return nullptr;
      }
      header = *parsed;
      const std::lock_guard lock(state_mutex_);
      header_ = header;
    }
    const std::uint64_t size = header.view_size();
    if (size > std::numeric_limits<std::size_t>::max()) {
      throw std::system_error(std::make_error_code(std::errc::value_too_large),
                              "view of " + std::to_string(size) + " bytes");
    }
    auto connection = std::make_shared<Connection>();
    connection->view = open_(name_, static_cast<std::size_t>(size));
    if (!connection->view) throw std::runtime_error("no view");
    connection->header = header;
    const std::lock_guard lock(state_mutex_);
    map_file_ = connection;
    // The caller scans this view even if another thread drops it meanwhile.
    return connection;
  } catch (const platform::SharedMemoryNotFound&) {
    // Afterburner is not running.
    report_(SourceState::absent, "shared memory " + name_ + " not found");
    return nullptr;
  } catch (const std::exception& e) {
    console_line(std::string("Error connecting to MAHM: ") + e.what());
    report_(SourceState::failed, std::string("cannot map ") + name_ + ": " + e.what());
    return nullptr;
  } catch (...) {
    console_line("Error connecting to MAHM: unknown error");
    return nullptr;
  }
}

std::shared_ptr<const MAHMReader::Connection> MAHMReader::_current() const noexcept {
  const std::lock_guard lock(state_mutex_);
  return map_file_;
}

std::shared_ptr<const MAHMReader::Connection> MAHMReader::_connection() noexcept {
  if (auto held = _current()) return held;
  return _connect();
}

void MAHMReader::_close(const std::shared_ptr<const Connection>& failed) noexcept {
  std::shared_ptr<const Connection> dropped;
  {
    const std::lock_guard lock(state_mutex_);
    // A view mapped since by another thread's connect stays.
    if (map_file_ == failed) dropped = std::move(map_file_);
  }
  // Unmapped here only if no other scan still holds it; otherwise by the last one to finish.
}

namespace {

// What a summary gives the user, as the board's line says it.
// A value of 0 counts as none, as in the snapshot (Afterburner keeps a 0 for a sensor it has
// no reading of).
bool given(const std::optional<double>& value) { return value && *value != 0; }

void report_summary(const SourceReporter& report, const MahmSummary& summary) {
  std::string found;
  auto add = [&found](const std::string& what) { found += (found.empty() ? "" : ", ") + what; };
  if (given(summary.cpu_temp)) add("CPU temperature");
  if (given(summary.cpu_usage)) add("CPU load");
  if (given(summary.cpu_clock)) add("CPU clock");
  if (given(summary.cpu_power)) add("CPU power");
  if (!summary.gpus.empty()) add(std::to_string(summary.gpus.size()) + (summary.gpus.size() == 1 ? " GPU" : " GPUs"));
  if (found.empty()) {
    report(SourceState::absent, "shared memory found, no CPU or GPU values in it");
  } else {
    report(SourceState::ok, found);
  }
}

}  // namespace

std::optional<MahmSummary> MAHMReader::read_all_stats() noexcept {
  const auto connection = _connection();
  if (!connection) return std::nullopt;
  try {
    auto summary = scan_mahm_summary(connection->view->bytes(), connection->header);
    if (!summary) {
      _close(connection);
      report_(SourceState::failed, "shared memory cut short while reading");
    } else if (report_) {
      report_summary(report_, *summary);
    }
    return summary;
  } catch (...) {
    _close(connection);
    report_(SourceState::failed, "shared memory unreadable");
    return std::nullopt;
  }
}

std::vector<Json> MAHMReader::read_gpu_stats() noexcept {
  const auto connection = _connection();
  if (!connection) return {};
  try {
    auto gpus = scan_mahm_gpus(connection->view->bytes(), connection->header);
    if (!gpus) {
      _close(connection);
      return {};
    }
    return std::move(*gpus);
  } catch (...) {
    _close(connection);
    return {};
  }
}

std::optional<double> MAHMReader::read_cpu_temp() noexcept {
  const auto connection = _connection();
  if (!connection) return std::nullopt;
  try {
    return scan_mahm_cpu_temp(connection->view->bytes(), connection->header);
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<double> MAHMReader::read_cpu_usage() noexcept {
  const auto connection = _connection();
  if (!connection) return std::nullopt;
  try {
    return scan_mahm_cpu_usage(connection->view->bytes(), connection->header);
  } catch (...) {
    return std::nullopt;
  }
}

bool MAHMReader::connected() const noexcept { return _current() != nullptr; }

MahmHeader MAHMReader::header() const noexcept {
  const std::lock_guard lock(state_mutex_);
  return header_;
}

}  // namespace zs
