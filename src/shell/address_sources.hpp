// The machine's facts for the choice of the address a phone can reach (common/lan_address.hpp):
// the route probe, the adapter table and the pick kept in config.json. The panel, GET /api/ip,
// the console line and the mDNS record all ask through these, so they show one address.
#pragma once

#include "common/lan_address.hpp"

#include <filesystem>

namespace zs {

// Each source asks afresh on every call: the route probe, platform::list_network_adapters(),
// and preferred_address_setting of the settings file `config_file`.
LanAddressSources system_address_sources(const std::filesystem::path& config_file);

}  // namespace zs
