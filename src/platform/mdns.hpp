// Advertising one DNS-SD service on the local network through the system's mDNS responder:
// Linux: avahi-daemon, reached over the D-Bus system bus with libavahi-client;
// Windows: the DNS client's DnsServiceRegister (dnsapi.dll, looked up at run time).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zs::platform {

// One service record, with its names written out in full as they appear on the wire.
struct MdnsService {
  std::string service_type;   // e.g. "_fps-monitor._tcp.local."
  std::string instance_name;  // e.g. "Zelvaro Server._fps-monitor._tcp.local."
  std::string host_name;      // the SRV target, in ".local."
  std::string ipv4_address;   // dotted quad, published as the host name's A record
  std::uint16_t port = 0;
  std::vector<std::pair<std::string, std::string>> properties;  // TXT key=value, in wire order
};

// A registered service. Destroying it withdraws the record (the responder then sends its
// goodbye packets); failures while withdrawing are swallowed.
class MdnsRegistration {
 public:
  virtual ~MdnsRegistration() = default;
};

// Registers `service` and waits, for a few seconds at most, until the responder has taken it.
// Throws std::runtime_error when no responder is reachable, the record is refused, or the
// responder does not answer in time.
std::unique_ptr<MdnsRegistration> register_mdns_service(const MdnsService& service);

// Name pieces for responders that take the instance label and the type apart:
// "Zelvaro Server._fps-monitor._tcp.local." gives the label "Zelvaro Server";
// "_fps-monitor._tcp.local." gives the type "_fps-monitor._tcp". Trailing dots are dropped
// from a host name. Each returns an empty text when the name does not have that shape.
inline std::string_view mdns_without_dot(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return name;
}

inline std::string mdns_type_without_domain(std::string_view service_type) {
  constexpr std::string_view domain = ".local";
  service_type = mdns_without_dot(service_type);
  if (service_type.size() <= domain.size() ||
      service_type.substr(service_type.size() - domain.size()) != domain) {
    return {};
  }
  return std::string(service_type.substr(0, service_type.size() - domain.size()));
}

inline std::string mdns_instance_label(std::string_view instance_name,
                                       std::string_view service_type) {
  instance_name = mdns_without_dot(instance_name);
  service_type = mdns_without_dot(service_type);
  if (instance_name.size() <= service_type.size() + 1) return {};
  const std::size_t cut = instance_name.size() - service_type.size();
  if (instance_name.substr(cut) != service_type || instance_name[cut - 1] != '.') return {};
  return std::string(instance_name.substr(0, cut - 1));
}

}  // namespace zs::platform
