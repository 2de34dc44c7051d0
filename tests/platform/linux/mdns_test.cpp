/*
 * Covers the splitting of full DNS-SD names and the registration of a service when it has to fail.
 * The name tests are plain string checks. The registration tests start from one well-formed record
 * and hide the system bus, so that nothing is announced on the network and the outcome does not
 * depend on the machine's own responder.
 */
#include "platform/mdns.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

namespace zs::platform {
namespace {

TEST(mdns_names, type_and_label_from_full_names) {
  struct Case {
    std::string_view instance, type, label, bare_type;
  };
  // The label is what stands before the type, with or without the closing dot. It is empty when
  // the instance belongs to another type or has nothing in front. The last row shows the two
  // results are independent: the label x is found, yet the bare type is empty because the domain
  // is not local.
  const Case cases[] = {
      {"Zelvaro Server._fps-monitor._tcp.local.", "_fps-monitor._tcp.local.", "Zelvaro Server",
       "_fps-monitor._tcp"},
      {"Zelvaro Server._fps-monitor._tcp.local", "_fps-monitor._tcp.local", "Zelvaro Server",
       "_fps-monitor._tcp"},
      {"Other._http._tcp.local.", "_fps-monitor._tcp.local.", "", "_fps-monitor._tcp"},
      {"._fps-monitor._tcp.local.", "_fps-monitor._tcp.local.", "", "_fps-monitor._tcp"},
      {"x._http._tcp.example.", "_http._tcp.example.", "x", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.instance));
    EXPECT_EQ(mdns_instance_label(c.instance, c.type), c.label);
    EXPECT_EQ(mdns_type_without_domain(c.type), c.bare_type);
  }
  EXPECT_EQ(mdns_without_dot("zelvaro-server.local."), "zelvaro-server.local");
}

// A consistent record: the instance name ends in the service type. Tests that need a bad record
// change one field of it.
MdnsService sample_service() {
  MdnsService s;
  s.service_type = "_fps-monitor._tcp.local.";
  s.instance_name = "Zelvaro Server._fps-monitor._tcp.local.";
  s.host_name = "zelvaro-server.local.";
  s.ipv4_address = "10.77.0.1";
  s.port = 8000;
  s.properties = {{"path", "/"}, {"version", "2.1.2"}};
  return s;
}

// Points the system bus at a socket that does not exist, for the life of the object.
class NoSystemBus {
 public:
  NoSystemBus() {
    if (const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) old_ = old;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/zelvaro-test/bus.sock", 1);
  }
  ~NoSystemBus() {
    if (old_) ::setenv("DBUS_SYSTEM_BUS_ADDRESS", old_->c_str(), 1);
    else ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }

 private:
  // No value means the variable was not set before, so the destructor removes it instead of
  // leaving it empty.
  std::optional<std::string> old_;
};

TEST(mdns_registration, fails_fast_and_silently_without_a_responder) {
  NoSystemBus no_bus;
  // Both streams are captured before the call, because a failed registration must print nothing
  // and report through the exception alone.
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(register_mdns_service(sample_service()), std::runtime_error);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_LT(took, std::chrono::seconds(10));  // loose: it fails in well under a second
}

TEST(mdns_registration, refuses_a_malformed_record) {
  NoSystemBus no_bus;  // never reached: the record is checked first
  MdnsService bad_address = sample_service();
  bad_address.ipv4_address = "not-an-address";
  MdnsService bad_name = sample_service();
  // A valid name in itself, but its type is _http while the record's service type is _fps-monitor.
  bad_name.instance_name = "Zelvaro Server._http._tcp.local.";
  EXPECT_THROW(register_mdns_service(bad_address), std::runtime_error);
  EXPECT_THROW(register_mdns_service(bad_name), std::runtime_error);
}

}  // namespace
}  // namespace zs::platform
