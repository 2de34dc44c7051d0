/*
 * Checks the Linux answer to WMI temperature queries, from the small parts up to whole queries.
 * Sysfs text is parsed to millidegrees, converted to tenths of a kelvin and returned as rows for a
 * parsed WQL select. The fixture builds a fake thermal folder for the connection to read, while
 * the last test uses the real one and so asks just that the query works.
 */
#include "platform/wmi.hpp"

#include "platform/linux/wmi_sysfs.hpp"
#include "platform/wmi_thermal_zone.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace zs::platform {
namespace {

namespace fs = std::filesystem;
namespace tz = thermal_zone;

constexpr const char* ACPI_QUERY = "SELECT CurrentTemperature FROM MSAcpi_ThermalZoneTemperature";

TEST(wmi, millidegrees_to_acpi_tenths_of_kelvin) {
  struct Case {
    std::int64_t millicelsius;
    WmiValue expected;
  };
  // Dividing by 100 gives tenths of a degree, and 2732 shifts them to kelvin: 45000 gives 450 +
  // 2732 = 3182. Whole results here are integers, while 45123 keeps its fraction as a double,
  // 3183.23.
  const std::vector<Case> cases = {
      {40000, std::int64_t{3132}},  // the kernel took 2732 off the firmware's 3132
      {45000, std::int64_t{3182}},
      {118000, std::int64_t{3912}},
      {0, std::int64_t{2732}},
      {-5000, std::int64_t{2682}},
      {45123, 451.23 + 2732.0},
      {27850, 278.5 + 2732.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tz::acpi_tenths_kelvin(c.millicelsius), c.expected) << c.millicelsius;
  }
}

TEST(wmi, sysfs_temp_text) {
  EXPECT_EQ(tz::parse_millicelsius("45000\n"), 45000);
  EXPECT_EQ(tz::parse_millicelsius("-2500"), -2500);
  EXPECT_EQ(tz::parse_millicelsius(""), std::nullopt);
  // The whole text must be an integer; a decimal is refused, not cut to 45.
  EXPECT_EQ(tz::parse_millicelsius("45.0"), std::nullopt);
  EXPECT_EQ(tz::parse_millicelsius("hot"), std::nullopt);
}

TEST(wmi, minimal_wql_select) {
  struct Case {
    const char* wql;
    std::optional<std::vector<std::string>> properties;
    const char* class_name;
  };
  // Keywords match in any case and blanks around names are dropped. A WHERE clause makes the parse
  // fail instead of being ignored, as does an empty name after a comma. Refused rows leave the
  // class name empty because it is not compared.
  const std::vector<Case> cases = {
      {ACPI_QUERY, std::vector<std::string>{"CurrentTemperature"}, "MSAcpi_ThermalZoneTemperature"},
      {"  select  a ,b,c  from  Klass ", std::vector<std::string>{"a", "b", "c"}, "Klass"},
      {"SELECT * FROM Klass", std::vector<std::string>{"*"}, "Klass"},
      {"SELECT a FROM Klass WHERE a=1", std::nullopt, ""},
      {"SELECT FROM Klass", std::nullopt, ""},
      {"SELECT a, FROM Klass", std::nullopt, ""},
      {"SELECT a Klass", std::nullopt, ""},
      {"DELETE a FROM Klass", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const auto parsed = tz::parse_wql_select(c.wql);
    // Stops the test on a mismatch, since the lines below read both optionals.
    ASSERT_EQ(parsed.has_value(), c.properties.has_value()) << c.wql;
    if (!parsed) continue;
    EXPECT_EQ(parsed->properties, *c.properties) << c.wql;
    EXPECT_EQ(parsed->class_name, c.class_name) << c.wql;
  }
}

TEST(wmi, property_lookup_and_quoting) {
  const WmiRow row = {{"Name", std::string("CPU")}, {"Value", 1.5}};
  // Names are matched without regard to case, and an absent one gives a null pointer, so this has
  // to hold before the result is used.
  ASSERT_NE(find_property(row, "value"), nullptr);
  EXPECT_EQ(*find_property(row, "VALUE"), WmiValue{1.5});
  EXPECT_EQ(find_property(row, "Parent"), nullptr);
  EXPECT_EQ(wql_quote("/gpu-nvidia/0"), "'/gpu-nvidia/0'");
  // Quotes and backslashes both get a backslash in front, so the text a'b\c comes out as
  // 'a\'b\\c'.
  EXPECT_EQ(wql_quote(R"(a'b\c)"), R"('a\'b\\c')");
}

class wmi_thermal_folder : public ::testing::Test {
 protected:
  void SetUp() override {
    // A random number in the name keeps runs at the same time out of each other's folder.
    root_ = fs::temp_directory_path() / ("zs-thermal-" + std::to_string(std::random_device{}()));
    fs::create_directories(root_);
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code form does not throw for a failed removal, so cleaning up cannot fail a test.
    fs::remove_all(root_, ec);
  }
  void zone(const std::string& folder, const std::optional<std::string>& temp) {
    fs::create_directories(root_ / folder);
    // No value leaves the zone folder without a temp file, which differs from an empty reading.
    if (temp) std::ofstream(root_ / folder / "temp") << *temp;
  }
  fs::path root_;
};

TEST_F(wmi_thermal_folder, root_wmi_answers_from_the_zones_in_number_order) {
  // Created out of order on purpose. Sorted as text, thermal_zone10 would come before
  // thermal_zone2; the expected rows need the numbers compared.
  zone("thermal_zone10", "30000\n");
  zone("thermal_zone2", "50550\n");
  zone("thermal_zone0", "40000\n");
  zone("thermal_zone3", std::nullopt);  // no sensor file
  zone("thermal_zone4", "\n");          // unreadable now
  zone("cooling_device0", "1\n");
  const auto connection = wmi_connect_sysfs("root\\wmi", root_);
  const auto rows = connection->query(ACPI_QUERY);
  // Zones 0, 2 and 10 in turn: 400 + 2732 = 3132, 505.5 + 2732 = 3237.5 and 300 + 2732 = 3032.
  // Zones 3 and 4 add no row and do not fail the query, and the cooling device is not a zone.
  const std::vector<WmiRow> expected = {
      {{"CurrentTemperature", std::int64_t{3132}}},
      {{"CurrentTemperature", 505.5 + 2732.0}},
      {{"CurrentTemperature", std::int64_t{3032}}},
  };
  EXPECT_EQ(rows, expected);
  EXPECT_EQ(connection->query("SELECT * FROM MSAcpi_ThermalZoneTemperature"), expected);
}

TEST_F(wmi_thermal_folder, no_zones_no_rows) {
  // The namespace is accepted with either slash and in either case. An empty folder and a missing
  // one both give no rows, not an error.
  EXPECT_TRUE(wmi_connect_sysfs("ROOT/WMI", root_)->query(ACPI_QUERY).empty());
  EXPECT_TRUE(wmi_connect_sysfs("root/wmi", root_ / "missing")->query(ACPI_QUERY).empty());
}

TEST_F(wmi_thermal_folder, other_classes_and_clauses_fail_as_query_errors) {
  const auto connection = wmi_connect_sysfs("root\\wmi", root_);
  // One query each for a foreign class, a property not offered and a clause. The connection itself
  // is good, so the failure must not be reported as a missing namespace.
  for (const char* wql : {"SELECT Name FROM Sensor", "SELECT InstanceName FROM MSAcpi_ThermalZoneTemperature",
                          "SELECT CurrentTemperature FROM MSAcpi_ThermalZoneTemperature WHERE Active=TRUE"}) {
    try {
      connection->query(wql);
      ADD_FAILURE() << wql;
    } catch (const WmiNamespaceNotFound&) {
      ADD_FAILURE() << "not a namespace failure: " << wql;
    } catch (const std::system_error&) {
    }
  }
}

TEST(wmi, other_namespaces_are_not_found) {
  for (const char* ns : {"root/LibreHardwareMonitor", "root/OpenHardwareMonitor", "root\\cimv2", "root"}) {
    // The refusal comes from connecting, before a query is made.
    EXPECT_THROW(wmi_connect(ns), WmiNamespaceNotFound) << ns;
  }
  // The real folder: whatever zones this machine has, the query itself works.
  EXPECT_NO_THROW(wmi_connect("root\\wmi")->query(ACPI_QUERY));
}

}  // namespace
}  // namespace zs::platform
