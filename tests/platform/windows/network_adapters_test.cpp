#include "platform/network_adapters.hpp"

#include <gtest/gtest.h>

#include <iostream>

namespace zs::platform {
namespace {

// The table GetAdaptersAddresses gives on this machine (under Wine: the host's interfaces as
// Wine shows them), printed for the log, and the loopback address on a loopback adapter.
TEST(network_adapters_windows, the_machines_table_names_loopback_as_such) {
  const std::vector<NetworkAdapter> adapters = list_network_adapters();
  const NetworkAdapter* loopback = nullptr;
  for (const auto& adapter : adapters) {
    std::cout << "adapter \"" << adapter.name << "\" " << adapter_kind_name(adapter.kind)
              << (adapter.up ? " up" : " down");
    for (const auto& ip : adapter.ipv4) std::cout << " " << ip;
    std::cout << "\n";
    EXPECT_FALSE(adapter.name.empty());
    EXPECT_FALSE(adapter.ipv4.empty()) << adapter.name;
    for (const auto& ip : adapter.ipv4) {
      if (ip == "127.0.0.1") loopback = &adapter;
    }
  }
  ASSERT_NE(loopback, nullptr);
  EXPECT_EQ(loopback->kind, AdapterKind::loopback);
  EXPECT_TRUE(loopback->up);
}

}  // namespace
}  // namespace zs::platform
