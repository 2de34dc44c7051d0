/*
 * Checks when the mDNS advertisement is wanted, what its record holds, and how the advertiser
 * registers and withdraws it. The advertiser tests run against World, whose facilities() hands
 * over three callables (host name, address lookup, registration) that write down each call and can
 * be told to fail. Data flows from the host name through the lookup into the record and on to the
 * registration, unless an address source passed to the constructor supplies the address first.
 * World must outlive the advertiser, because the callables and the registrations they create point
 * back into it.
 */
#include "web/mdns_advertiser.hpp"

#include "common/app_constants.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>
#include <vector>

namespace zs::web {
namespace {

// Unset, empty and misspelt values leave the advertisement on; it goes off for off, 0, false and
// no, whatever their case and with surrounding whitespace ignored. So " Off\t" turns it off, while
// "offf" does not.
TEST(mdns_switch, values_that_turn_the_advertisement_off) {
  const std::vector<std::pair<std::optional<std::string_view>, bool>> cases = {
      {std::nullopt, true}, {"", true},      {"on", true},     {"1", true},     {"yes", true},
      {"of", true},         {"offf", true},  {"off", false},   {"OFF", false},  {" Off\t", false},
      {"0", false},         {"false", false}, {"FALSE", false}, {"no", false},   {"No\n", false},
  };
  for (const auto& [value, wanted] : cases) {
    // Quoted by appending: GCC 12 reports a false -Wrestrict on "'" + std::string(...).
    std::string shown = "unset";
    // The quotes make an empty value or stray whitespace visible in a failure message and tell
    // both from an unset one.
    if (value) {
      shown = "'";
      shown.append(*value).append("'");
    }
    EXPECT_EQ(mdns_advertisement_wanted(value), wanted) << shown;
  }
}

using Properties = std::vector<std::pair<std::string, std::string>>;

// Pins the published record literally, since other devices find the service by these strings. The
// trailing dots are part of the names.
TEST(mdns_record, fields_for_the_host_address) {
  const platform::MdnsService info = make_mdns_info("192.168.1.20");
  EXPECT_EQ(info.service_type, "_fps-monitor._tcp.local.");
  EXPECT_EQ(info.instance_name, "Zelvaro Server._fps-monitor._tcp.local.");
  EXPECT_EQ(info.ipv4_address, "192.168.1.20");
  EXPECT_EQ(info.port, 8000);
  EXPECT_EQ(info.properties, (Properties{{"path", "/"}, {"version", "2.1.2"}}));
  // Ties the literal version above to the constant, so a new APP_VERSION fails here until the
  // literal is updated too.
  EXPECT_EQ(info.properties[1].second, APP_VERSION);
  EXPECT_TRUE(info.host_name.ends_with(".local."));
  EXPECT_EQ(platform::mdns_instance_label(info.instance_name, info.service_type),
            "Zelvaro Server");
}

// A numeric address comes back as it went in; a name goes through the lookup.
TEST(mdns_record, host_name_resolution_gives_an_ipv4_address) {
  EXPECT_EQ(resolve_host_ipv4("localhost"), "127.0.0.1");
  EXPECT_EQ(resolve_host_ipv4("10.77.0.1"), "10.77.0.1");
}

// Records what the advertiser asked of the outside world.
struct World {
  std::vector<std::string> resolved;
  std::vector<platform::MdnsService> registered;
  // Raised by the destructor of a Registration, so it counts registrations really given up, not
  // calls to unregister_service().
  int withdrawn = 0;
  bool host_name_fails = false;
  // Set to nullopt to play a host name that does not resolve.
  std::optional<std::string> address = "10.0.0.5";
  bool register_fails = false;

  // Stands for a live registration: destroying it is what withdraws the record.
  class Registration : public platform::MdnsRegistration {
   public:
    explicit Registration(int& withdrawn) : withdrawn_(withdrawn) {}
    ~Registration() override { ++withdrawn_; }

   private:
    int& withdrawn_;
  };

  // The lambdas capture this, so the World must stay where it is for as long as the advertiser may
  // call them.
  MdnsFacilities facilities() {
    return {
        [this] {
          if (host_name_fails) throw std::runtime_error("no host name");
          return std::string("gaming-pc");
        },
        [this](const std::string& host) {
          resolved.push_back(host);
          return address;
        },
        [this](const platform::MdnsService& service) -> std::unique_ptr<platform::MdnsRegistration> {
          // Recorded before the throw below, so a refused attempt still counts as tried.
          registered.push_back(service);
          if (register_fails) throw std::runtime_error("Daemon not running");
          return std::make_unique<Registration>(withdrawn);
        },
    };
  }
};

// Walks one full cycle; registering twice and unregistering twice must each act once.
TEST(mdns_advertiser, registers_the_host_names_address_then_withdraws) {
  World world;
  MdnsAdvertiser advertiser(world.facilities());
  advertiser.register_service();
  EXPECT_EQ(world.resolved, std::vector<std::string>{"gaming-pc"});
  ASSERT_EQ(world.registered.size(), 1u);
  EXPECT_EQ(world.registered[0].ipv4_address, "10.0.0.5");
  EXPECT_EQ(world.registered[0].port, 8000);
  EXPECT_TRUE(advertiser.registered());
  ASSERT_TRUE(advertiser.mdns_info());
  EXPECT_EQ(advertiser.mdns_info()->ipv4_address, "10.0.0.5");

  advertiser.register_service();  // no second registration
  EXPECT_EQ(world.registered.size(), 1u);
  EXPECT_EQ(world.withdrawn, 0);

  advertiser.unregister_service();
  EXPECT_EQ(world.withdrawn, 1);
  EXPECT_FALSE(advertiser.registered());
  advertiser.unregister_service();
  EXPECT_EQ(world.withdrawn, 1);
}

// The record announces the address the QR code shows; the host name's only when there is none.
TEST(mdns_advertiser, announces_the_reachable_address_before_the_host_names) {
  {
    // Declared before the advertiser and therefore destroyed after it, so a Registration that goes
    // down with the advertiser still finds its counter.
    World world;
    MdnsAdvertiser advertiser(world.facilities(), [] { return std::optional<std::string>("192.168.1.20"); });
    advertiser.register_service();
    // An address from the source makes the host name lookup unnecessary, so it must not run at
    // all.
    EXPECT_TRUE(world.resolved.empty());
    ASSERT_EQ(world.registered.size(), 1u);
    EXPECT_EQ(world.registered[0].ipv4_address, "192.168.1.20");
  }
  {
    World world;
    // A source that returns nullopt falls back to the host name, which World resolves to 10.0.0.5.
    MdnsAdvertiser advertiser(world.facilities(), [] { return std::optional<std::string>(); });
    advertiser.register_service();
    EXPECT_EQ(world.resolved, std::vector<std::string>{"gaming-pc"});
    ASSERT_EQ(world.registered.size(), 1u);
    EXPECT_EQ(world.registered[0].ipv4_address, "10.0.0.5");
  }
}

// Each row breaks a different step: the host name, its lookup, or the registration. The record
// exists once an address is known, so only the refused registration leaves mdns_info() filled,
// although registered() stays false.
TEST(mdns_advertiser, failures_leave_it_unregistered_without_retry) {
  struct Case {
    const char* what;
    bool host_name_fails;
    bool resolves;
    bool register_fails;
    std::size_t registrations_tried;
    bool record_made;
  };
  const Case cases[] = {
      {"host name unknown", true, true, false, 0, false},
      {"host name does not resolve", false, false, false, 0, false},
      {"responder refuses", false, true, true, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World world;
    world.host_name_fails = c.host_name_fails;
    if (!c.resolves) world.address.reset();
    world.register_fails = c.register_fails;
    MdnsAdvertiser advertiser(world.facilities());
    advertiser.register_service();  // must not throw
    // The second call must not try again: with a refusing responder the count stays at 1, not 2.
    advertiser.register_service();
    EXPECT_EQ(world.registered.size(), c.registrations_tried);
    EXPECT_FALSE(advertiser.registered());
    EXPECT_EQ(advertiser.mdns_info().has_value(), c.record_made);
    advertiser.unregister_service();
    // No registration was ever handed out, so there is nothing to withdraw.
    EXPECT_EQ(world.withdrawn, 0);
  }
}

}  // namespace
}  // namespace zs::web
