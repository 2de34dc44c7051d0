// The server's DNS-SD service record, registered when the HTTP server starts and withdrawn
// when it stops, so that the companion application finds servers without a QR code.
#pragma once

#include "platform/mdns.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zs::web {

inline constexpr std::string_view MDNS_SERVICE_TYPE = "_fps-monitor._tcp.local.";
inline constexpr std::string_view MDNS_INSTANCE_NAME = "Zelvaro Server._fps-monitor._tcp.local.";
inline constexpr std::string_view MDNS_HOST_NAME = "zelvaro-server.local.";  // SRV target
// The record always announces 8000, whatever port FPS_PORT makes the server listen on.
inline constexpr std::uint16_t MDNS_PORT = 8000;

// The record for the host name's address `ipv4`: TXT path=/ then version=APP_VERSION.
platform::MdnsService make_mdns_info(std::string ipv4);

// The first IPv4 address that `host_name` resolves to; nothing when it does not resolve.
std::optional<std::string> resolve_host_ipv4(const std::string& host_name);

// Whether the ZS_MDNS setting (`value`, empty when unset) asks for the advertisement: "off",
// "0", "false" or "no" in any letter case, surrounding white space allowed, turn it off;
// anything else, or no value, leaves it on.
bool mdns_advertisement_wanted(std::optional<std::string_view> value);

// What the advertiser reaches outside the process; tests hand it their own.
struct MdnsFacilities {
  std::function<std::string()> host_name;
  std::function<std::optional<std::string>(const std::string&)> resolve_ipv4;
  std::function<std::unique_ptr<platform::MdnsRegistration>(const platform::MdnsService&)>
      register_service;

  static MdnsFacilities system();  // the machine's host name, its resolver, its responder
};

// Used only by the HTTP server's start and stop hooks, on the server thread.
class MdnsAdvertiser {
 public:
  // `lan_address`: the address a phone can reach (common/lan_address.hpp), tried before the
  // host name's, so that the record announces what the QR code shows. Empty, or giving
  // nothing: the host name's address.
  explicit MdnsAdvertiser(MdnsFacilities facilities = MdnsFacilities::system(),
                          std::function<std::optional<std::string>()> lan_address = {});

  // Start hook: takes the reachable address (else resolves the host name), makes the record,
  // registers it. Any failure leaves the
  // server without advertisement, silently, and is not retried (a second call does nothing).
  void register_service() noexcept;
  // Stop hook: withdraws the record if it was registered. Failures are ignored.
  void unregister_service() noexcept;

  const std::optional<platform::MdnsService>& mdns_info() const { return mdns_info_; }
  bool registered() const { return registration_ != nullptr; }

 private:
  MdnsFacilities facilities_;
  std::function<std::optional<std::string>()> lan_address_;
  bool attempted_ = false;
  std::optional<platform::MdnsService> mdns_info_;
  std::unique_ptr<platform::MdnsRegistration> registration_;
};

}  // namespace zs::web
