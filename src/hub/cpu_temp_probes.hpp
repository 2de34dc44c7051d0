// The last two steps of the CPU temperature chain, each a blocking WMI call that connects,
// queries and disconnects every time: OpenHardwareMonitor's Sensor class in
// root/OpenHardwareMonitor and the ACPI thermal zone in root\wmi. Each answers a temperature
// strictly between 10 and 120 degrees Celsius, rounded to 1 decimal, or 0.0 for a miss; after
// a miss the probe answers 0.0 without touching WMI for 5.0 s.
#pragma once

#include "common/source_status.hpp"
#include "platform/wmi.hpp"

#include <atomic>
#include <functional>
#include <string_view>

namespace zs {

class CpuTempProbes {
 public:
  static constexpr std::string_view OHM_NAMESPACE = "root/OpenHardwareMonitor";
  static constexpr std::string_view OHM_QUERY = "SELECT Name, Value FROM Sensor WHERE SensorType='Temperature'";
  static constexpr std::string_view ACPI_NAMESPACE = "root\\wmi";
  static constexpr std::string_view ACPI_QUERY = "SELECT CurrentTemperature FROM MSAcpi_ThermalZoneTemperature";
  static constexpr double PROBE_BACKOFF_SECONDS = 5.0;
  static constexpr double MIN_PLAUSIBLE_CELSIUS = 10.0;   // exclusive
  static constexpr double MAX_PLAUSIBLE_CELSIUS = 120.0;  // exclusive
  static constexpr double KELVIN_OFFSET = 273.15;

  // `clock`: monotonic seconds (default: the steady clock).
  explicit CpuTempProbes(platform::WmiConnector connector = platform::wmi_connect,
                         std::function<double()> clock = {});

  // Where each probe says what it saw at its last try ("ohm_wmi", "acpi"): a temperature (ok),
  // nothing plausible or the namespace missing (absent; not_applicable where the system cannot
  // have it), a failing connection or query (failed). A probe backing off reports nothing. Set
  // before the first call.
  void set_reporters(SourceReporter ohm, SourceReporter acpi) {
    ohm_report_ = std::move(ohm);
    acpi_report_ = std::move(acpi);
  }

  // The first OpenHardwareMonitor temperature sensor with a CPU name whose value is
  // plausible; 0.0 for a miss. Safe on several threads at once.
  double get_ohm_temp() noexcept;
  // The first ACPI thermal zone's CurrentTemperature (tenths of a kelvin) in degrees Celsius
  // when plausible; 0.0 for a miss. Safe on several threads at once.
  double get_wmi_temp() noexcept;

 private:
  double _now() const noexcept;
  bool _backing_off(const std::atomic<double>& last_fail_time) const noexcept;

  platform::WmiConnector connector_;
  std::function<double()> clock_;
  SourceReporter ohm_report_;
  SourceReporter acpi_report_;
  // Monotonic time of each probe's last miss; -infinity until the first one.
  std::atomic<double> last_ohm_fail_time;
  std::atomic<double> last_wmi_fail_time;
};

}  // namespace zs
