// What the probes and counters of the hub put on the board of sources, for what each of them
// sees: a table per component, checked against the board's line after one call.
#include "common/source_status.hpp"
#include "hub/cpu_temp_probes.hpp"
#include "hub/system_counters.hpp"
#include "platform/wmi.hpp"

#include "support/fake_wmi.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zs {
namespace {

using platform::WmiRow;
using platform::WmiValue;
using testing::FakeWmi;

// The fake's answers are registered under these namespace and query texts. The two namespaces use
// different slashes, and the expected "missing" details repeat each spelling unchanged.
constexpr const char* OHM_NS = "root/OpenHardwareMonitor";
constexpr const char* OHM_QUERY = "SELECT Name, Value FROM Sensor WHERE SensorType='Temperature'";
constexpr const char* ACPI_NS = "root\\wmi";
constexpr const char* ACPI_QUERY = "SELECT CurrentTemperature FROM MSAcpi_ThermalZoneTemperature";

// Returns a copy of the entry. An unknown name records a failure without ending the test, so the
// caller goes on with a default entry and its own checks may fail as well.
SourceStatus line_of(const SourceBoard& board, const std::string& name) {
  for (const SourceStatus& entry : board.list()) {
    if (entry.name == name) return entry;
  }
  ADD_FAILURE() << "no line " << name;
  return {};
}

// Where this system says a missing namespace cannot be there at all.
SourceState missing_namespace_state(const char* wmi_namespace) {
  return platform::wmi_namespace_can_exist(wmi_namespace) ? SourceState::absent : SourceState::not_applicable;
}

// The monitoring programs' namespaces are possible only on Windows, while root\wmi is possible on
// every system. The last two checks use different slashes and letter case, so neither may matter
// to the answer.
TEST(source_reporting, wmi_namespaces_this_system_can_have) {
#ifdef _WIN32
  EXPECT_TRUE(platform::wmi_namespace_can_exist(OHM_NS));
  EXPECT_TRUE(platform::wmi_namespace_can_exist("root/LibreHardwareMonitor"));
#else
  EXPECT_FALSE(platform::wmi_namespace_can_exist(OHM_NS));
  EXPECT_FALSE(platform::wmi_namespace_can_exist("root/LibreHardwareMonitor"));
#endif
  EXPECT_TRUE(platform::wmi_namespace_can_exist(ACPI_NS));
  EXPECT_TRUE(platform::wmi_namespace_can_exist("ROOT/WMI"));
}

// Each case prepares a fresh fake, makes one call on one probe and reads that probe's line. The
// states divide by cause: a source that is missing or has no plausible value is absent, while an
// error from connecting or querying is failed and carries the error's text.
TEST(source_reporting, wmi_probes_report_what_their_try_saw) {
  struct Case {
    const char* what;
    bool ohm;                      // else the ACPI probe
    std::function<void(FakeWmi&)> arrange;
    SourceState expected;
    std::string detail_part;       // found in the detail
  };
  const std::vector<Case> cases = {
      {"OHM sensor read", true,
       [](FakeWmi& wmi) { wmi.answer(OHM_NS, OHM_QUERY, {{{"Name", std::string("CPU Package")}, {"Value", 51.5}}}); },
       SourceState::ok, "CPU temperature read"},
      {"OHM without a CPU sensor", true,
       [](FakeWmi& wmi) { wmi.answer(OHM_NS, OHM_QUERY, {{{"Name", std::string("GPU Core")}, {"Value", 51.5}}}); },
       SourceState::absent, "no plausible CPU temperature sensor"},
      {"OHM namespace missing", true, [](FakeWmi&) {}, missing_namespace_state(OHM_NS),
       platform::wmi_namespace_can_exist(OHM_NS) ? "namespace root/OpenHardwareMonitor missing" : "no WMI"},
      {"OHM connect failing", true,
       [](FakeWmi& wmi) {
         // The empty answer makes the namespace exist. Without it the case could end as a missing
         // namespace instead of reaching the connect failure.
         wmi.answer(OHM_NS, OHM_QUERY, {});
         wmi.fail_on_call(1);
       },
       SourceState::failed, "fake connect failure"},
      {"OHM query failing", true,
       [](FakeWmi& wmi) {
         wmi.answer(OHM_NS, OHM_QUERY, {});
         // Call 1 is the connect, which succeeds here, so the failure falls on the query.
         wmi.fail_on_call(2);
       },
       SourceState::failed, "fake query failure"},
      {"ACPI zone read", false,
       [](FakeWmi& wmi) { wmi.answer(ACPI_NS, ACPI_QUERY, {{{"CurrentTemperature", std::int64_t{3132}}}}); },
       SourceState::ok, "CPU temperature read"},
      {"ACPI without zones", false, [](FakeWmi& wmi) { wmi.answer(ACPI_NS, ACPI_QUERY, {}); },
       SourceState::absent, "no plausible thermal zone reading"},
      {"ACPI zone out of range", false,
       [](FakeWmi& wmi) { wmi.answer(ACPI_NS, ACPI_QUERY, {{{"CurrentTemperature", std::int64_t{2000}}}}); },
       SourceState::absent, "no plausible thermal zone reading"},
      // root\wmi can exist everywhere: its absence is a missing source, not an inapplicable one.
      {"ACPI namespace missing", false, [](FakeWmi&) {}, SourceState::absent, "namespace root\\wmi missing"},
      {"ACPI query failing", false,
       [](FakeWmi& wmi) {
         // As in the OHM case, the namespace is there and the connect passes; only the query, call
         // 2, fails.
         wmi.answer(ACPI_NS, ACPI_QUERY, {});
         wmi.fail_on_call(2);
       },
       SourceState::failed, "fake query failure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeWmi wmi;
    c.arrange(wmi);
    // The board's clock, captured by reference, so that later assignments change the time it
    // stamps on its lines. It is separate from the probes' clock below, which times their retries.
    std::int64_t now = 100;
    SourceBoard board([&now] { return now; });
    double clock = 1000.0;
    CpuTempProbes probes(wmi.connector(), [&clock] { return clock; });
    probes.set_reporters(SourceReporter(board, "ohm_wmi"), SourceReporter(board, "acpi"));
    // Moved on after the reporters are attached and before the probe runs, so that a line's since
    // tells which of the two moments it dates from.
    now = 200;
    if (c.ohm) {
      probes.get_ohm_temp();
    } else {
      probes.get_wmi_temp();
    }
    const SourceStatus line = line_of(board, c.ohm ? "ohm_wmi" : "acpi");
    EXPECT_EQ(line.state, c.expected) << line.detail;
    EXPECT_NE(line.detail.find(c.detail_part), std::string::npos) << line.detail;
    // An absent result keeps the 100 from before the call although its detail is new, while ok,
    // failed and not_applicable are stamped 200. So since dates the state, not the latest report.
    EXPECT_EQ(line.since, c.expected == SourceState::absent ? 100 : 200);
    // The other probe's line is untouched.
    EXPECT_EQ(line_of(board, c.ohm ? "acpi" : "ohm_wmi").detail, "not checked yet");
  }
}

// Three calls on one probe: a miss at 1000.0, a call within the 5 s wait at 1004.9, and a new try
// at 1005.0. The line may change only when the probe really looks.
TEST(source_reporting, a_probe_backing_off_leaves_its_line_alone) {
  FakeWmi wmi;  // no namespaces: every try misses
  std::int64_t now = 100;
  SourceBoard board([&now] { return now; });
  double clock = 1000.0;
  CpuTempProbes probes(wmi.connector(), [&clock] { return clock; });
  probes.set_reporters(SourceReporter(board, "ohm_wmi"), SourceReporter(board, "acpi"));
  probes.get_wmi_temp();
  EXPECT_EQ(line_of(board, "acpi").detail, "namespace root\\wmi missing");
  // The zone appears, but the probe waits out its 5 s before it looks again.
  wmi.answer(ACPI_NS, ACPI_QUERY, {{{"CurrentTemperature", std::int64_t{3132}}}});
  // 4.9 s after the miss the fake already has an answer, so the 0.0 returned and the unchanged
  // absent state show that it was not asked.
  clock = 1004.9;
  EXPECT_EQ(probes.get_wmi_temp(), 0.0);
  EXPECT_EQ(line_of(board, "acpi").state, SourceState::absent);
  // Exactly 5.0 s after the miss the wait is over; the boundary itself allows the new try.
  clock = 1005.0;
  now = 300;
  // The zone value is in tenths of a kelvin: 3132 is 313.2 K, less 273.15 is 40.05 °C, rounded to
  // 40.1. By the same conversion the 2000 used in the table above is -73.15 °C, which is why it
  // counts as implausible.
  EXPECT_EQ(probes.get_wmi_temp(), 40.1);
  // Compares the whole entry, since included: the change from absent to ok is dated 300, the
  // board's time at this call.
  EXPECT_EQ(line_of(board, "acpi"), (SourceStatus{"acpi", SourceState::ok, "CPU temperature read", 300}));
}

// Both reads share one line on the board, so its detail has to say which of them failed; a prefix
// before the exception's text does that.
TEST(source_reporting, system_counters_report_their_reads) {
  struct Case {
    const char* what;
    bool times_fail;
    bool memory_fail;
    SourceState expected;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {"both read", false, false, SourceState::ok, "CPU times and memory read"},
      {"CPU times failing", true, false, SourceState::failed, "CPU times: /proc/stat unreadable"},
      {"memory failing", false, true, SourceState::failed, "memory: /proc/meminfo unreadable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawSystemCounters raw;
    raw.cpu_times = [&c]() -> platform::CpuTimes {
      // The path is only the text of the exception. The stubs open no file, so the cases do not
      // depend on the system they run on.
      if (c.times_fail) throw std::runtime_error("/proc/stat unreadable");
      return {};
    };
    raw.memory = [&c]() -> platform::MemoryBytes {
      if (c.memory_fail) throw std::runtime_error("/proc/meminfo unreadable");
      return {};
    };
    // A fixed time is enough, because these cases check the state and the detail but not since.
    SourceBoard board([] { return std::int64_t{5}; });
    SystemCounters counters(raw);
    counters.set_reporter(SourceReporter(board, "system_counters"));
    // As one emission reads them: the load, then memory; a failure ends the reading.
    try {
      // The order matters. When the times fail, the exception skips the memory read, which could
      // otherwise report on the same line after the failure. When only memory fails, the load has
      // already succeeded, and the line must still end as failed.
      counters.cpu_load();
      counters.memory();
    } catch (const std::runtime_error&) {
    }
    const SourceStatus line = line_of(board, "system_counters");
    EXPECT_EQ(line.state, c.expected);
    // Compared in full, unlike the probes' details: the text must be exactly the prefix followed
    // by the exception's message.
    EXPECT_EQ(line.detail, c.detail);
  }
}

}  // namespace
}  // namespace zs
