// The pieces of the Linux answer to the ACPI thermal zone class that need no OS: the minimal
// WQL "SELECT <properties> FROM <class>" it understands, the namespace name test and the
// conversion of a thermal zone's millidegrees Celsius (sysfs "temp") into the tenths of a
// kelvin that MSAcpi_ThermalZoneTemperature.CurrentTemperature reports.
#pragma once

#include "platform/wmi.hpp"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zs::platform::thermal_zone {

inline constexpr std::string_view ACPI_THERMAL_CLASS = "MSAcpi_ThermalZoneTemperature";
inline constexpr std::string_view CURRENT_TEMPERATURE = "CurrentTemperature";

struct WqlSelect {
  std::vector<std::string> properties;  // "*" stays as one entry
  std::string class_name;
};

inline char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

inline std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Splits off the next word (up to white space or a comma, which stays in the rest).
inline std::string_view next_word(std::string_view& s) {
  s = trim(s);
  std::size_t n = 0;
  while (n < s.size() && !is_space(s[n]) && s[n] != ',') ++n;
  std::string_view word = s.substr(0, n);
  s.remove_prefix(n);
  return word;
}

// "SELECT a, b FROM Class" (keywords in any case). Anything more, a WHERE clause included,
// is not understood: none.
inline std::optional<WqlSelect> parse_wql_select(std::string_view wql) {
  std::string_view rest = wql;
  if (!iequals(next_word(rest), "select")) return std::nullopt;
  WqlSelect out;
  for (;;) {
    std::string_view property = next_word(rest);
    if (property.empty() || iequals(property, "from")) return std::nullopt;
    out.properties.emplace_back(property);
    rest = trim(rest);
    if (!rest.empty() && rest.front() == ',') {
      rest.remove_prefix(1);
      continue;
    }
    break;
  }
  if (!iequals(next_word(rest), "from")) return std::nullopt;
  std::string_view class_name = next_word(rest);
  if (class_name.empty() || !trim(rest).empty()) return std::nullopt;
  out.class_name = std::string(class_name);
  return out;
}

// root\wmi in either slash and any case.
inline bool is_root_wmi(std::string_view wmi_namespace) {
  std::string normal(trim(wmi_namespace));
  for (char& c : normal) c = c == '/' ? '\\' : ascii_lower(c);
  return normal == "root\\wmi";
}

// The text of a sysfs "temp" file: whole millidegrees Celsius, possibly negative.
inline std::optional<std::int64_t> parse_millicelsius(std::string_view text) {
  text = trim(text);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Tenths of a kelvin with the ACPI offset of 2732 (the one the kernel's ACPI thermal driver
// takes off when it reports millidegrees), so an ACPI zone gets back its firmware reading and
// a reader that takes off 273.15 sees what it would see on Windows. Whole tenths stay an
// integer, as the ACPI class reports them; a finer reading stays a real.
inline WmiValue acpi_tenths_kelvin(std::int64_t millicelsius) {
  if (millicelsius % 100 == 0) return WmiValue{millicelsius / 100 + 2732};
  return WmiValue{static_cast<double>(millicelsius) / 100.0 + 2732.0};
}

}  // namespace zs::platform::thermal_zone
