/*
 * Feeds sample nvidia-smi output to parse_nvidia_smi_output and compares the records as wire JSON.
 * Each case is one text and the exact lines expected from it, covering line endings, missing,
 * extra and unreadable columns, and output with nothing in it.
 */
#include "hub/nvidia_smi.hpp"

#include "json/json.hpp"


#include <boost/asio/thread_pool.hpp>

#include <gtest/gtest.h>

#include <atomic>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>


namespace zs {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Comparing text instead of Json values makes the key order and the number form count, so that 35
// and 35.0 differ.
std::string wire(const std::vector<Json>& gpus) {
  std::string out;
  for (const auto& g : gpus) out += json::to_wire(g) + "\n";
  return out;
}

TEST(nvidia_smi, output_lines_to_records) {
  // The id stays text although it looks like a number, and the other values become reals: the
  // column 35 is written 35.0.
  const std::string a =
      R"({"id":"0","name":"NVIDIA A","load":35.0,"memory_used":512.0,"memory_total":768.0,)"
      R"("temperature":55.0,"clock":915.0,"power":120.52,"fan_speed":40.0})";
  struct Case {
    const char* what;
    std::string text;
    std::string expected;  // wire JSON, one record a line
  };
  // Columns are taken by position after splitting at commas. In the shifted case "Rev 2" lands in
  // load and reads as 0.0, 35 becomes memory_used, 120.52 becomes fan_speed, and the final 40 is a
  // tenth part and is ignored. A line with fewer than nine parts gives no record, but the lines
  // after it are still read.
  const Case cases[] = {
      {"nine values", "0, NVIDIA A, 35, 512, 768, 55, 915, 120.52, 40\n", a + "\n"},
      {"CR LF and surrounding blank lines", "\r\n\r\n0, NVIDIA A, 35, 512, 768, 55, 915, 120.52, 40\r\n\r\n",
       a + "\n"},
      {"parts past the ninth ignored", "0, NVIDIA A, 35, 512, 768, 55, 915, 120.52, 40, extra, more", a + "\n"},
      {"not-a-number column gives 0.0, record kept",
       "1, NVIDIA B, 7, 100, 200, 50, 300, [N/A], [N/A]",
       R"({"id":"1","name":"NVIDIA B","load":7.0,"memory_used":100.0,"memory_total":200.0,)"
       R"("temperature":50.0,"clock":300.0,"power":0.0,"fan_speed":0.0})"
       "\n"},
      {"8-column line skipped, the others count",
       "0, NVIDIA A, 35, 512, 768, 55, 915, 120.52, 40\n1, NVIDIA B, 1, 2, 3, 4, 5, 6\n"
       "2, NVIDIA C, 1, 2, 3, 4, 5, 6, 7",
       a + "\n" +
           R"({"id":"2","name":"NVIDIA C","load":1.0,"memory_used":2.0,"memory_total":3.0,)"
           R"("temperature":4.0,"clock":5.0,"power":6.0,"fan_speed":7.0})"
           "\n"},
      {"a comma in the name shifts the columns", "0, NVIDIA A, Rev 2, 35, 512, 768, 55, 915, 120.52, 40",
       R"({"id":"0","name":"NVIDIA A","load":0.0,"memory_used":35.0,"memory_total":512.0,)"
       R"("temperature":768.0,"clock":55.0,"power":915.0,"fan_speed":120.52})"
       "\n"},
      {"blank output", " \n\r\n\t\n", ""},
      {"empty output", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wire(parse_nvidia_smi_output(c.text)), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace zs
