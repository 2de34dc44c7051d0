/*
 * Bundles the route probe, the adapter list and the saved address preference as callables,
 * querying nothing yet.
 */
#include "shell/address_sources.hpp"

#include "platform/local_address.hpp"
#include "platform/network_adapters.hpp"
#include "shell/settings.hpp"

namespace zs {

LanAddressSources system_address_sources(const std::filesystem::path& config_file) {
  LanAddressSources sources;
  sources.route_probe = [] { return platform::route_local_ipv4(); };
  sources.adapters = [] { return platform::list_network_adapters(); };
  // The path is captured by copy, since this callable can outlive the reference parameter.
  sources.preferred = [config_file] { return preferred_address_setting(load_config(config_file)); };
  return sources;
}

}  // namespace zs
