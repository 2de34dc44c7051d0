/*
 * Answers a narrow set of WMI queries from the thermal zones in sysfs. Connecting checks only the
 * namespace and keeps the root path; each query then validates its text, scans the folder afresh
 * and returns one row per zone whose temperature could be read. A query that asks for something
 * not offered throws, whereas an unreadable folder just gives no rows.
 */
#include "platform/wmi.hpp"

#include "platform/linux/wmi_sysfs.hpp"
#include "platform/wmi_thermal_zone.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>

namespace zs::platform {

namespace {

namespace tz = thermal_zone;
namespace fs = std::filesystem;

// The zone number of a "thermal_zone<N>" folder name, or -1.
long zone_number(const std::string& name) {
  constexpr std::string_view prefix = "thermal_zone";
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return -1;
  long n = -1;
  const char* first = name.data() + prefix.size();
  const char* last = name.data() + name.size();
  auto [end, ec] = std::from_chars(first, last, n);
  // The digits must run to the end of the name: "thermal_zone12" gives 12, "thermal_zone1a" gives
  // -1. A minus sign is parsed too, so callers must treat every negative result as no zone.
  return ec == std::errc{} && end == last ? n : -1;
}

class SysfsThermalConnection final : public WmiConnection {
 public:
  explicit SysfsThermalConnection(fs::path root) : root_(std::move(root)) {}

  std::vector<WmiRow> query(std::string_view wql) override {
    const auto select = tz::parse_wql_select(wql);
    if (!select) {
      throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                              "ExecQuery(" + std::string(wql) + "): query not understood");
    }
    if (!tz::iequals(select->class_name, tz::ACPI_THERMAL_CLASS)) {
      throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                              "ExecQuery(" + std::string(wql) + "): no such class");
    }
    // "*" and the named property lead to the same rows, since a row holds just this one property.
    for (const auto& property : select->properties) {
      if (property != "*" && !tz::iequals(property, tz::CURRENT_TEMPERATURE)) {
        throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                                "ExecQuery(" + std::string(wql) + "): no such property");
      }
    }

    std::vector<std::pair<long, fs::path>> zones;
    std::error_code ec;
    // The error-code overloads keep a missing or failing folder from throwing; the loop ends and
    // the zones gathered so far are used.
    for (fs::directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec)) {
      const long n = zone_number(it->path().filename().string());
      if (n >= 0) zones.emplace_back(n, it->path());
    }
    // Directory order is unspecified. Sorting on the parsed number puts zone 2 before zone 10,
    // which sorting by name would not.
    std::sort(zones.begin(), zones.end());

    std::vector<WmiRow> rows;
    for (const auto& [n, folder] : zones) {
      // A zone whose sensor cannot be read now (some report an I/O error while their device
      // sleeps) is left out, as an instance the provider does not list.
      std::ifstream in(folder / "temp", std::ios::binary);
      if (!in) continue;
      std::ostringstream text;
      text << in.rdbuf();
      const auto millicelsius = tz::parse_millicelsius(text.str());
      // The stream test above covers only the opening, so text that does not parse drops the zone
      // here.
      if (!millicelsius) continue;
      // The row uses the constant's spelling of the property name, not the one in the query.
      rows.push_back(WmiRow{{std::string(tz::CURRENT_TEMPERATURE), tz::acpi_tenths_kelvin(*millicelsius)}});
    }
    return rows;
  }

 private:
  fs::path root_;
};

}  // namespace

// The thermal folder is not looked at here: a wrong path shows up later as empty query results,
// while a wrong namespace throws at once.
std::unique_ptr<WmiConnection> wmi_connect_sysfs(std::string_view wmi_namespace, fs::path thermal_root) {
  if (!tz::is_root_wmi(wmi_namespace)) {
    throw WmiNamespaceNotFound(std::make_error_code(std::errc::no_such_file_or_directory),
                               "ConnectServer(" + std::string(wmi_namespace) + ")");
  }
  return std::make_unique<SysfsThermalConnection>(std::move(thermal_root));
}

// Applies the same test as connecting, so a caller can ask first without handling
// WmiNamespaceNotFound; an exception during the test counts as no.
bool wmi_namespace_can_exist(std::string_view wmi_namespace) noexcept {
  try {
    return tz::is_root_wmi(wmi_namespace);
  } catch (...) {
    return false;
  }
}

std::unique_ptr<WmiConnection> wmi_connect(std::string_view wmi_namespace) {
  return wmi_connect_sysfs(wmi_namespace, "/sys/class/thermal");
}

}  // namespace zs::platform
