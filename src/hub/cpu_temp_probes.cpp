/*
 * Reads a CPU temperature over WMI from two sources and turns every failure into 0.0. Both public
 * probes take the same course: check the back-off, make one blocking read, report the outcome, and
 * note the time of a miss. The reading helpers return none when nothing plausible is found and
 * throw when something breaks; the reporter sees that difference, the caller does not. Each probe
 * has its own atomic miss time, so one backing off does not hold up the other.
 */
#include "hub/cpu_temp_probes.hpp"

#include "json/rounding.hpp"
#include "readers/lhm_reader.hpp"

#include <chrono>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace zs {

namespace {

using platform::WmiRow;
using platform::WmiValue;

double steady_seconds() {
  using seconds = std::chrono::duration<double>;
  return std::chrono::duration_cast<seconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A missing property throws, so a malformed row is reported as a failure and not as an absent
// sensor. The reference points into the row and must not outlive it.
const WmiValue& property(const WmiRow& row, std::string_view name) {
  const WmiValue* value = platform::find_property(row, name);
  if (!value) throw std::runtime_error("instance without " + std::string(name));
  return *value;
}

// NaN fails both comparisons and so counts as implausible.
bool plausible(double celsius) {
  return celsius > CpuTempProbes::MIN_PLAUSIBLE_CELSIUS && celsius < CpuTempProbes::MAX_PLAUSIBLE_CELSIUS;
}

// OpenHardwareMonitor's Value as a number: an empty value counts as 0; a text that is no
// number is a failure.
double ohm_number(const WmiValue& value) {
  // An empty value becomes 0.0, which plausible() then rejects: that sensor is passed over and the
  // search goes on. A text that does not parse ends the whole try.
  struct Visitor {
    double operator()(std::monostate) const { return 0.0; }
    double operator()(double v) const { return v; }
    double operator()(std::int64_t v) const { return static_cast<double>(v); }
    double operator()(bool v) const { return v ? 1.0 : 0.0; }
    double operator()(const std::string& v) const {
      const std::optional<double> parsed = parse_real_text(v);
      if (!parsed) throw std::runtime_error("sensor value is no number");
      return *parsed;
    }
  };
  return std::visit(Visitor{}, value);
}

// Rows are tried in the order the query gives them, and the first CPU sensor in range wins. The
// connection is released on every way out, exceptions included.
std::optional<double> ohm_reading(const platform::WmiConnector& connector) {
  const std::unique_ptr<platform::WmiConnection> connection = connector(CpuTempProbes::OHM_NAMESPACE);
  if (!connection) return std::nullopt;
  const std::vector<WmiRow> sensors = connection->query(CpuTempProbes::OHM_QUERY);
  for (const WmiRow& sensor : sensors) {
    const auto* name = std::get_if<std::string>(&property(sensor, "Name"));
    if (!name) throw std::runtime_error("sensor name is no text");
    if (!is_cpu_temperature_name(*name)) continue;
    const double value = ohm_number(property(sensor, "Value"));
    // Tested before rounding, so 10.04 passes and gives 10.0.
    if (plausible(value)) return round_to(value, 1);
  }
  return std::nullopt;
}

std::optional<double> acpi_reading(const platform::WmiConnector& connector) {
  const std::unique_ptr<platform::WmiConnection> connection = connector(CpuTempProbes::ACPI_NAMESPACE);
  if (!connection) return std::nullopt;
  const std::vector<WmiRow> zones = connection->query(CpuTempProbes::ACPI_QUERY);
  if (zones.empty()) return std::nullopt;
  const WmiValue& raw = property(zones.front(), "CurrentTemperature");
  double tenths_kelvin = 0;
  // Whole and real numbers are both accepted. Unlike in ohm_number, an empty value, a bool or a
  // text is a failure here.
  if (const auto* whole = std::get_if<std::int64_t>(&raw)) {
    tenths_kelvin = static_cast<double>(*whole);
  } else if (const auto* real = std::get_if<double>(&raw)) {
    tenths_kelvin = *real;
  } else {
    throw std::runtime_error("CurrentTemperature is no number");
  }
  // 3200 tenths of a kelvin give 320.0 - 273.15 = 46.85 degrees. A raw 0 gives -273.15 and ends as
  // a miss.
  const double celsius = tenths_kelvin / 10.0 - CpuTempProbes::KELVIN_OFFSET;
  // The range is tested on the unrounded value: 119.95 passes and gives 120.0.
  if (!plausible(celsius)) return std::nullopt;
  return round_to(celsius, 1);
}

// One try's line on the board: a reading, nothing found, or the failure that ended it.
void report_try(const SourceReporter& report, std::string_view wmi_namespace, const std::optional<double>& reading,
                std::exception_ptr failure, std::string_view nothing_found) noexcept {
  if (!report) return;
  // The function is noexcept, so an exception from the reporter or from building its text must be
  // caught here or it would end the process.
  try {
    if (reading) {
      report(SourceState::ok, "CPU temperature read");
    } else if (!failure) {
      report(SourceState::absent, std::string(nothing_found));
    } else {
      try {
        // Rethrown to sort the failure by type: a missing namespace means the source is not there,
        // anything else that it failed.
        std::rethrow_exception(failure);
      } catch (const platform::WmiNamespaceNotFound&) {
        if (!platform::wmi_namespace_can_exist(wmi_namespace)) {
          report(SourceState::not_applicable, "no WMI on this system");
        } else {
          report(SourceState::absent, "namespace " + std::string(wmi_namespace) + " missing");
        }
      } catch (const std::exception& e) {
        report(SourceState::failed, e.what());
      } catch (...) {
        report(SourceState::failed, "unknown failure");
      }
    }
  } catch (...) {
    // the board's line stays as it was
  }
}

}  // namespace

// Starting at -infinity makes the time since the last miss infinite, so the first call probes
// whatever value the clock starts from.
CpuTempProbes::CpuTempProbes(platform::WmiConnector connector, std::function<double()> clock)
    : connector_(std::move(connector)),
      clock_(clock ? std::move(clock) : std::function<double()>(steady_seconds)),
      last_ohm_fail_time(-std::numeric_limits<double>::infinity()),
      last_wmi_fail_time(-std::numeric_limits<double>::infinity()) {}

// The probes calling this are noexcept, so a clock that throws is replaced by the steady clock for
// that call.
double CpuTempProbes::_now() const noexcept {
  try {
    return clock_();
  } catch (...) {
    return steady_seconds();
  }
}

// After a miss at 100.0 s, calls before 105.0 s are held back and one at 105.0 s probes again.
bool CpuTempProbes::_backing_off(const std::atomic<double>& last_fail_time) const noexcept {
  return _now() - last_fail_time.load() < PROBE_BACKOFF_SECONDS;
}

double CpuTempProbes::get_ohm_temp() noexcept {
  if (_backing_off(last_ohm_fail_time)) return 0.0;
  std::optional<double> reading;
  std::exception_ptr failure;
  try {
    // Without a connector both reading and failure stay empty, which is reported as nothing found
    // and counts as a miss.
    if (connector_) reading = ohm_reading(connector_);
  } catch (...) {
    reading.reset();
    failure = std::current_exception();
  }
  report_try(ohm_report_, OHM_NAMESPACE, reading, failure, "no plausible CPU temperature sensor");
  if (reading) return *reading;
  // The clock is read again after the blocking call, so a slow query does not use up the pause. A
  // good reading leaves the mark alone.
  last_ohm_fail_time.store(_now());
  return 0.0;
}

// Follows get_ohm_temp step by step, with its own miss time and reporter.
double CpuTempProbes::get_wmi_temp() noexcept {
  if (_backing_off(last_wmi_fail_time)) return 0.0;
  std::optional<double> reading;
  std::exception_ptr failure;
  try {
    if (connector_) reading = acpi_reading(connector_);
  } catch (...) {
    reading.reset();
    failure = std::current_exception();
  }
  report_try(acpi_report_, ACPI_NAMESPACE, reading, failure, "no plausible thermal zone reading");
  if (reading) return *reading;
  last_wmi_fail_time.store(_now());
  return 0.0;
}

}  // namespace zs
