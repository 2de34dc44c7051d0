/*
 * Picks an address, builds a DNS-SD record from it and registers that record through replaceable
 * facilities. The handle that comes back is kept in registration_, and dropping it withdraws the
 * record. The advertiser does not consult mdns_advertisement_wanted() itself, so that decision is
 * left to its caller.
 */
#include "web/mdns_advertiser.hpp"

#include "common/app_constants.hpp"
#include "platform/system_counters.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <utility>

namespace zs::web {

platform::MdnsService make_mdns_info(std::string ipv4) {
  platform::MdnsService info;
  info.service_type = std::string(MDNS_SERVICE_TYPE);
  info.instance_name = std::string(MDNS_INSTANCE_NAME);
  info.host_name = std::string(MDNS_HOST_NAME);
  info.ipv4_address = std::move(ipv4);
  info.port = MDNS_PORT;
  info.properties = {{"path", "/"}, {"version", std::string(APP_VERSION)}};
  return info;
}

std::optional<std::string> resolve_host_ipv4(const std::string& host_name) {
  try {
    // A private context that is never run: the resolve below is synchronous and blocks the calling
    // thread until it answers or throws.
    boost::asio::io_context io;
    boost::asio::ip::tcp::resolver resolver(io);
    for (const auto& entry : resolver.resolve(boost::asio::ip::tcp::v4(), host_name, "")) {
      const auto address = entry.endpoint().address();
      if (address.is_v4()) return address.to_string();
    }
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

bool mdns_advertisement_wanted(std::optional<std::string_view> value) {
  if (!value) return true;
  std::string_view text = *value;
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  std::string lower;
  // Folds ASCII letters only, so " Off\n" is trimmed and becomes "off", giving false; a blank
  // value ends up empty and gives true.
  for (char c : text) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return lower != "off" && lower != "0" && lower != "false" && lower != "no";
}

MdnsFacilities MdnsFacilities::system() {
  return {
      [] { return platform::host_name(); },
      [](const std::string& host) { return resolve_host_ipv4(host); },
      [](const platform::MdnsService& service) { return platform::register_mdns_service(service); },
  };
}

MdnsAdvertiser::MdnsAdvertiser(MdnsFacilities facilities, std::function<std::optional<std::string>()> lan_address)
    : facilities_(std::move(facilities)), lan_address_(std::move(lan_address)) {}

void MdnsAdvertiser::register_service() noexcept {
  if (attempted_) return;
  // Set before the work, so that a failed attempt counts too.
  attempted_ = true;
  try {
    std::optional<std::string> address;
    // If this throws, the catch below ends the attempt; the host name is tried only when no
    // address is returned.
    if (lan_address_) address = lan_address_();
    if (!address) address = facilities_.resolve_ipv4(facilities_.host_name());
    if (!address) return;
    // Stored before registering, so mdns_info() can hold a record while registered() is false.
    mdns_info_ = make_mdns_info(std::move(*address));
    registration_ = facilities_.register_service(*mdns_info_);
  } catch (...) {
    // No advertisement; the server carries on without it.
  }
}

void MdnsAdvertiser::unregister_service() noexcept {
  try {
    // attempted_ and mdns_info_ stay as they are, so a later register_service() does nothing.
    registration_.reset();  // withdraws
  } catch (...) {
  }
}

}  // namespace zs::web
