// WMI queries on the local machine. Windows: COM in a single-threaded apartment on the
// connecting thread, IWbemLocator::ConnectServer, ExecQuery (WQL, forward-only). Linux: the
// namespace root\wmi answers the ACPI thermal zone class MSAcpi_ThermalZoneTemperature from
// /sys/class/thermal; every other namespace does not exist.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

namespace zs::platform {

// One property value: empty (VT_EMPTY / VT_NULL, or a type this layer does not carry),
// a real, an integer, a text (UTF-8) or a truth value. WMI hands 64-bit integers over as text.
using WmiValue = std::variant<std::monostate, double, std::int64_t, std::string, bool>;

// One instance: its non-system properties in the order WMI lists them.
using WmiRow = std::vector<std::pair<std::string, WmiValue>>;

// The property `name` of `row` (names compare without regard to ASCII case, as in WMI), or
// nullptr when the row has no such property.
const WmiValue* find_property(const WmiRow& row, std::string_view name) noexcept;

// `text` as a WQL string literal in single quotes, with \ and ' escaped.
std::string wql_quote(std::string_view text);

// The namespace does not exist (on Windows WBEM_E_INVALID_NAMESPACE: typically the program
// that publishes it is not running).
class WmiNamespaceNotFound : public std::system_error {
 public:
  using std::system_error::system_error;
};

// A connection to one namespace.
//
// Thread rule: a connection belongs to the thread that made it. Use it and destroy it on that
// thread only; a query from another thread throws std::system_error. A connection destroyed
// on another thread is abandoned: its COM objects are not released from the wrong apartment
// and the owning thread's COM initialisation stays in place (a bounded leak, meant for the
// end of the process).
class WmiConnection {
 public:
  virtual ~WmiConnection() = default;
  // All instances the WQL query selects, in the order WMI returns them. Throws
  // std::system_error (naming the call and its HRESULT) on any failure.
  virtual std::vector<WmiRow> query(std::string_view wql) = 0;
};

// Connects to `wmi_namespace` of the local machine ("root/LibreHardwareMonitor" and
// "root\\wmi" are both accepted). On Windows COM is initialised on the calling thread as a
// single-threaded apartment for the life of the connection (a thread already in the
// multithreaded apartment stays there). Throws WmiNamespaceNotFound when the namespace does
// not exist, std::system_error for every other failure.
std::unique_ptr<WmiConnection> wmi_connect(std::string_view wmi_namespace);

// Whether this system can have `wmi_namespace` at all: on Windows every namespace may exist
// (its program may be installed and started later); on Linux only root\wmi does.
bool wmi_namespace_can_exist(std::string_view wmi_namespace) noexcept;

// How readers and probes reach WMI; tests hand in a fake.
using WmiConnector = std::function<std::unique_ptr<WmiConnection>(std::string_view wmi_namespace)>;

// ---- inline definitions ----

inline const WmiValue* find_property(const WmiRow& row, std::string_view name) noexcept {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (const auto& [key, value] : row) {
    if (key.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < key.size() && same; ++i) same = lower(key[i]) == lower(name[i]);
    if (same) return &value;
  }
  return nullptr;
}

inline std::string wql_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '\'';
  for (char c : text) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  out += '\'';
  return out;
}

}  // namespace zs::platform
