#include "readers/lhm_http_reader.hpp"

#include "common/source_status.hpp"
#include "json/json.hpp"
#include "readers/lhm_reader.hpp"
#include "support/fake_wmi.hpp"
#include "support/files.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zs {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

std::string fixture(const std::string& name) {
  return test::read_file(std::filesystem::path(ZS_TEST_DATA_DIR) / "lhm" / name);
}

// What both machines of the fixtures must give, whatever the format.
constexpr const char* AMD_NVIDIA_GPUS =
    R"([{"id":"/gpu-nvidia/0","name":"NVIDIA GeForce RTX 4070","load":97.0,"memory_used":9412.0,"memory_total":0,)"
    R"("temperature":67.0,"clock":2715.0,"fan_speed":1485.0,"power":186.4,"temperature_hotspot":78.3}])";
constexpr const char* INTEL_AMD_GPUS =
    R"([{"id":"/gpu-amd/0","name":"AMD Radeon RX 7800 XT","load":99.0,"memory_used":11874.0,"memory_total":0,)"
    R"("temperature":67.0,"clock":2430.0,"fan_speed":1210.0,"power":251.0,"temperature_hotspot":84.0}])";

std::string wire(const std::vector<Json>& records) {
  Json list = Json::array();
  for (const Json& r : records) list.push_back(r);
  return json::to_wire(list);
}

TEST(lhm_http, display_texts) {
  struct Case {
    const char* text;
    std::optional<double> value;
    const char* unit;
  };
  const std::vector<Case> cases = {
      {"46.9 \xC2\xB0" "C", 46.9, "\xC2\xB0" "C"},
      {"61,5 \xC2\xB0" "C", 61.5, "\xC2\xB0" "C"},
      {"10501,0 MHz", 10501.0, "MHz"},
      {"1485 RPM", 1485.0, "RPM"},
      {"-1.000", -1.0, ""},
      {"-1,000", -1.0, ""},
      {"\xE2\x88\x92" "3.5 \xC2\xB0" "C", -3.5, "\xC2\xB0" "C"},
      {"  97.0 %  ", 97.0, "%"},
      {"142.7 \xC2\xB0" "F", 142.7, "\xC2\xB0" "F"},
      {"5.2 MB/s", 5.2, "MB/s"},
      {"-", std::nullopt, ""},
      {"", std::nullopt, ""},
      {" \xC2\xB0" "C", std::nullopt, ""},  // a Raw text without a value
      {"NaN", std::nullopt, ""},
      {"abc", std::nullopt, ""},
      {"12.", 12.0, "."},
  };
  for (const auto& c : cases) {
    std::string unit;
    EXPECT_EQ(parse_lhm_value_text(c.text, &unit), c.value) << c.text;
    if (c.value) {
      EXPECT_EQ(unit, c.unit) << c.text;
    }
  }
}

TEST(lhm_http, addresses) {
  struct Case {
    const char* text;
    bool valid;
    const char* host;
    const char* port;
    const char* credentials;
    const char* shown;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:8085", true, "127.0.0.1", "8085", "", "http://127.0.0.1:8085"},
      {"http://127.0.0.1:8085/", true, "127.0.0.1", "8085", "", "http://127.0.0.1:8085"},
      {"HTTP://localhost", true, "localhost", "80", "", "http://localhost:80"},
      {"http://admin:s%40cret@192.168.1.20:9000", true, "192.168.1.20", "9000", "admin:s@cret", "http://192.168.1.20:9000"},
      {"http://admin@127.0.0.1:8085", true, "127.0.0.1", "8085", "admin:", "http://127.0.0.1:8085"},
      {"http://[::1]:8085", true, "::1", "8085", "", "http://[::1]:8085"},
      {"https://127.0.0.1:8085", false, "", "", "", ""},
      {"127.0.0.1:8085", false, "", "", "", ""},
      {"http://127.0.0.1:0", false, "", "", "", ""},
      {"http://127.0.0.1:70000", false, "", "", "", ""},
      {"http://127.0.0.1:80x", false, "", "", "", ""},
      {"http://:8085", false, "", "", "", ""},
      {"http://127.0.0.1:8085/?a=1", false, "", "", "", ""},
      {"http://a%zz@127.0.0.1", false, "", "", "", ""},
  };
  for (const auto& c : cases) {
    const auto url = parse_lhm_url(c.text);
    ASSERT_EQ(url.has_value(), c.valid) << c.text;
    if (!url) continue;
    EXPECT_EQ(url->host, c.host) << c.text;
    EXPECT_EQ(url->port, c.port) << c.text;
    EXPECT_EQ(url->credentials, c.credentials) << c.text;
    EXPECT_EQ(url->shown, c.shown) << c.text;
  }
}

TEST(lhm_http, picks_from_both_formats_of_both_machines) {
  struct Case {
    const char* file;
    bool metrics;
    double cpu;
    const char* gpus;
  };
  const std::vector<Case> cases = {
      {"amd_nvidia_v2.json", false, 61.5, AMD_NVIDIA_GPUS},   // 0.9.5/0.9.6: Raw texts, \u escapes
      {"amd_nvidia_v3.json", false, 61.5, AMD_NVIDIA_GPUS},   // later: Raw numbers, display in °F
      {"amd_nvidia.metrics", true, 61.5, AMD_NVIDIA_GPUS},    // 0.9.6 defaults, float noise
      {"intel_amd_v1.json", false, 61.5, INTEL_AMD_GPUS},     // 0.9.4, German decimal commas
      {"intel_amd.metrics", true, 61.5, INTEL_AMD_GPUS},      // 0.9.5: five samples, newest first
  };
  for (const auto& c : cases) {
    const std::string body = fixture(c.file);
    const auto sensors = c.metrics ? parse_lhm_metrics(body) : parse_lhm_data_json(body);
    EXPECT_EQ(pick_cpu_temperature(sensors), c.cpu) << c.file;
    EXPECT_EQ(wire(pick_gpu_records(sensors)), c.gpus) << c.file;
  }
}

LhmSensor temp(std::string hw, std::string name, std::optional<double> value) {
  return {std::move(hw), "CPU", "Temperature", std::move(name), value};
}

TEST(lhm_http, cpu_temperature_picks) {
  struct Case {
    const char* what;
    std::vector<LhmSensor> sensors;
    std::optional<double> expected;
  };
  const std::vector<Case> cases = {
      {"the board's CPU reading is not the CPU's",
       {temp("/lpc/nct6799d/0", "CPU", 55.0), temp("/amdcpu/0", "Core (Tctl/Tdie)", 61.5)}, 61.5},
      {"Tdie before the offset Tctl",
       {temp("/amdcpu/0", "Core (Tctl)", 71.5), temp("/amdcpu/0", "Core (Tdie)", 51.5)}, 51.5},
      {"Package before Core Max",
       {temp("/intelcpu/0", "Core Max", 64.0), temp("/intelcpu/0", "CPU Package", 62.0)}, 62.0},
      {"no value: the next preference",
       {temp("/intelcpu/0", "CPU Package", std::nullopt), temp("/intelcpu/0", "Core Max", 64.0)}, 64.0},
      {"distance to TjMax is no temperature",
       {temp("/intelcpu/0", "CPU Core #1 Distance to TjMax", 38.5), temp("/intelcpu/0", "CPU Core #1", 61.54)}, 61.5},
      {"the first socket only",
       {temp("/intelcpu/0", "CPU Core #1", std::nullopt), temp("/intelcpu/1", "CPU Package", 60.0)}, std::nullopt},
      {"rounded to 1 decimal, ties to even", {temp("/genericcpu/0", "CPU Cores", 52.25)}, 52.2},
      {"0 is no temperature", {temp("/amdcpu/0", "Core (Tctl/Tdie)", 0.0)}, std::nullopt},
      {"no CPU hardware", {temp("/lpc/nct6799d/0", "CPU Package", 50.0)}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pick_cpu_temperature(c.sensors), c.expected) << c.what;
}

LhmSensor gpu(std::string hw, std::string type, std::string name, double value) {
  return {std::move(hw), "AMD Radeon RX 6600", std::move(type), std::move(name), value};
}

TEST(lhm_http, gpu_field_fallbacks) {
  struct Case {
    const char* what;
    std::vector<LhmSensor> sensors;
    const char* field;
    double expected;
  };
  const std::string amd = "/gpu-amd/0";
  const std::vector<Case> cases = {
      {"power: PPT without a package sensor",
       {gpu(amd, "Power", "GPU Core", 90), gpu(amd, "Power", "GPU PPT", 120), gpu(amd, "Power", "GPU SoC", 20)}, "power", 120},
      {"power: the core without PPT", {gpu(amd, "Power", "GPU SoC", 20), gpu(amd, "Power", "GPU Core", 90)}, "power", 90},
      {"memory used: dedicated D3D without the driver's", {gpu(amd, "SmallData", "D3D Shared Memory Used", 400), gpu(amd, "SmallData", "D3D Dedicated Memory Used", 7000)}, "memory_used", 7000},
      {"memory used: shared D3D memory is no VRAM", {gpu(amd, "SmallData", "D3D Shared Memory Used", 400)}, "memory_used", 0},
      {"fan: RPM, not the duty", {gpu(amd, "Control", "GPU Fan", 40), gpu(amd, "Fan", "GPU Fan", 900)}, "fan_speed", 900},
      {"load: the type counts, not the name", {gpu(amd, "Clock", "GPU Core", 2000)}, "load", 0},
  };
  for (const auto& c : cases) {
    const auto records = pick_gpu_records(c.sensors);
    ASSERT_EQ(records.size(), 1u) << c.what;
    EXPECT_EQ(records[0].at(c.field).get<double>(), c.expected) << c.what;
  }
}

// Up to 0.9.4 the display texts are all there is: a window set to Fahrenheit shows °F, and
// "-" is no value.
TEST(lhm_http, fahrenheit_and_missing_values_in_an_old_tree) {
  const std::string tree =
      R"J({"id":0,"Text":"Sensor","Children":[{"id":1,"Text":"PC","Children":[)J"
      R"J({"id":2,"Text":"AMD Ryzen 5 3600","Children":[{"id":3,"Text":"Temperatures","Children":[)J"
      R"J({"id":4,"Text":"Core (Tctl/Tdie)","Value":"-","SensorId":"/amdcpu/0/temperature/2","Type":"Temperature","Children":[]},)J"
      R"J({"id":5,"Text":"Core (Tdie)","Value":"142,7 °F","SensorId":"/amdcpu/0/temperature/1","Type":"Temperature","Children":[]}]}]},)J"
      R"J({"id":6,"Text":"NVIDIA GeForce GTX 1060","Children":[{"id":7,"Text":"Temperatures","Children":[)J"
      R"J({"id":8,"Text":"GPU Core","Value":"149.0 °F","SensorId":"/gpu-nvidia/0/temperature/0","Type":"Temperature","Children":[]}]},)J"
      R"J({"id":9,"Text":"Load","Children":[)J"
      R"J({"id":10,"Text":"GPU Core","Value":"-","SensorId":"/gpu-nvidia/0/load/0","Type":"Load","Children":[]}]}]}]}]})J";
  const auto sensors = parse_lhm_data_json(tree);
  ASSERT_EQ(sensors.size(), 4u);
  EXPECT_EQ(sensors[0].value, std::nullopt);
  EXPECT_EQ(pick_cpu_temperature(sensors), 61.5);
  EXPECT_EQ(wire(pick_gpu_records(sensors)),
            R"([{"id":"/gpu-nvidia/0","name":"NVIDIA GeForce GTX 1060","load":0,"memory_used":0,"memory_total":0,)"
            R"("temperature":65.0,"clock":0,"fan_speed":0,"power":0}])");
}

TEST(lhm_http, bad_answers_are_refused) {
  for (const char* body : {"", "[]", "{\"Children\":5}", "not json", "{\"Children\":[1]}"}) {
    EXPECT_THROW(parse_lhm_data_json(body), std::invalid_argument) << body;
  }
  for (const char* body : {"", "# TYPE x gauge\n", "<html>404</html>"}) {
    EXPECT_THROW(parse_lhm_metrics(body), std::invalid_argument) << body;
  }
}

// The WMI reader, given the same sensors as WMI would publish them, gives the same records.
TEST(lhm_http, same_records_as_the_wmi_reader_for_the_same_sensors) {
  for (const char* file : {"amd_nvidia_v2.json", "intel_amd_v1.json"}) {
    const auto sensors = parse_lhm_data_json(fixture(file));
    testing::FakeWmi wmi;
    std::vector<platform::WmiRow> hardware;
    std::map<std::string, std::vector<platform::WmiRow>> by_parent;
    for (const LhmSensor& s : sensors) {
      if (!by_parent.contains(s.hardware_id)) {
        const std::string type = s.hardware_id.starts_with("/gpu-nvidia") ? "GpuNvidia"
                                 : s.hardware_id.starts_with("/gpu-amd")  ? "GpuAmd"
                                 : s.hardware_id.starts_with("/gpu-intel") ? "GpuIntel"
                                                                           : "Other";
        hardware.push_back({{"HardwareType", type}, {"Name", s.hardware_name}, {"Identifier", s.hardware_id}});
      }
      // WMI published a missing value as 0.
      by_parent[s.hardware_id].push_back({{"Name", s.name}, {"Value", s.value.value_or(0.0)}, {"SensorType", s.type}});
    }
    wmi.answer("root/LibreHardwareMonitor", "SELECT HardwareType, Name, Identifier FROM Hardware", hardware);
    for (const auto& [id, rows] : by_parent) {
      wmi.answer("root/LibreHardwareMonitor", "SELECT Name, Value, SensorType FROM Sensor WHERE Parent='" + id + "'", rows);
    }
    LHMReader wmi_reader(wmi.connector());
    EXPECT_EQ(wire(wmi_reader.read_gpu_stats()), wire(pick_gpu_records(sensors))) << file;
  }
}

// ---- against a stand-in web server ----

// A small HTTP server on loopback: fixed answers per path, or 401 without the right
// credentials, or connections taken and never answered. Counts requests, keeps the last
// Authorization header.
class StandInLhm {
 public:
  enum class Mode { serve, hang };
  StandInLhm() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~StandInLhm() {
    io_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }
  unsigned short port() const { return acceptor_.local_endpoint().port(); }

  void route(const std::string& path, std::string body) {
    const std::lock_guard lock(mutex_);
    routes_[path] = std::move(body);
  }
  void require(std::string authorization) {
    const std::lock_guard lock(mutex_);
    required_auth_ = std::move(authorization);
  }
  void mode(Mode m) { mode_ = m; }
  int requests() const { return requests_.load(); }
  std::vector<std::string> paths() const {
    const std::lock_guard lock(mutex_);
    return paths_;
  }

 private:
  void accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
      if (ec) return;
      auto s = std::make_shared<tcp::socket>(std::move(socket));
      auto buffer = std::make_shared<asio::streambuf>();
      asio::async_read_until(*s, *buffer, "\r\n\r\n", [this, s, buffer](boost::system::error_code e, std::size_t) {
        if (e) return;
        ++requests_;
        if (mode_ == Mode::hang) {
          held_.push_back(s);
          return;
        }
        std::string head(asio::buffers_begin(buffer->data()), asio::buffers_end(buffer->data()));
        const std::string path = head.substr(4, head.find(' ', 4) - 4);
        std::string auth;
        if (const auto at = head.find("Authorization: "); at != std::string::npos) {
          auth = head.substr(at + 15, head.find("\r\n", at) - at - 15);
        }
        std::string answer;
        {
          const std::lock_guard lock(mutex_);
          paths_.push_back(path);
          if (!required_auth_.empty() && auth != required_auth_) {
            answer = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"Libre Hardware Monitor\"\r\n"
                     "Content-Type: text/html\r\nContent-Length: 0\r\n\r\n";
          } else if (const auto it = routes_.find(path); it != routes_.end()) {
            answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                     std::to_string(it->second.size()) + "\r\n\r\n" + it->second;
          } else {
            answer = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
          }
        }
        auto text = std::make_shared<std::string>(std::move(answer));
        asio::async_write(*s, asio::buffer(*text), [s, text](boost::system::error_code, std::size_t) {
          boost::system::error_code ignored;
          s->shutdown(tcp::socket::shutdown_both, ignored);
        });
      });
      accept();
    });
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> routes_;
  std::vector<std::string> paths_;
  std::string required_auth_;
  std::atomic<Mode> mode_{Mode::serve};
  std::atomic<int> requests_{0};
  std::vector<std::shared_ptr<tcp::socket>> held_;  // server thread only
};

struct ManualClock {
  std::shared_ptr<std::atomic<double>> now = std::make_shared<std::atomic<double>>(1000.0);
  std::function<double()> fn() const {
    return [n = now] { return n->load(); };
  }
  void advance(double seconds) { now->store(now->load() + seconds); }
};

std::optional<SourceStatus> board_entry(const SourceBoard& board) {
  for (const auto& e : board.list())
    if (e.name == "lhm_http") return e;
  return std::nullopt;
}

TEST(lhm_http_reader, metrics_first_cached_for_a_second) {
  StandInLhm server;
  server.route("/metrics", fixture("amd_nvidia.metrics"));
  server.route("/data.json", fixture("intel_amd_v1.json"));  // must not be asked
  ManualClock clock;
  SourceBoard board([] { return std::int64_t{0}; });
  LhmHttpReader reader({.url = server.url(), .time_limit = LhmHttpReader::TIME_LIMIT, .clock = clock.fn(), .board = &board});
  EXPECT_EQ(reader.read_cpu_temp(), 61.5);
  EXPECT_EQ(wire(reader.read_gpu_stats()), AMD_NVIDIA_GPUS);
  EXPECT_EQ(server.paths(), std::vector<std::string>{"/metrics"});
  clock.advance(1.0);
  EXPECT_EQ(reader.read_cpu_temp(), 61.5);
  EXPECT_EQ(server.paths(), (std::vector<std::string>{"/metrics", "/metrics"}));
  EXPECT_EQ(board_entry(board)->state, SourceState::ok);
  EXPECT_EQ(board_entry(board)->detail, "read from " + server.url() + "/metrics");
}

TEST(lhm_http_reader, the_tree_where_metrics_is_missing_and_no_more_metrics_asks) {
  StandInLhm server;
  server.route("/data.json", fixture("intel_amd_v1.json"));
  ManualClock clock;
  LhmHttpReader reader({.url = server.url(), .time_limit = LhmHttpReader::TIME_LIMIT, .clock = clock.fn()});
  EXPECT_EQ(reader.read_cpu_temp(), 61.5);
  EXPECT_EQ(wire(reader.read_gpu_stats()), INTEL_AMD_GPUS);
  clock.advance(1.5);
  EXPECT_EQ(wire(reader.read_gpu_stats()), INTEL_AMD_GPUS);
  EXPECT_EQ(server.paths(), (std::vector<std::string>{"/metrics", "/data.json", "/data.json"}));
}

TEST(lhm_http_reader, failures_are_reported_and_wait_five_seconds) {
  struct Case {
    const char* what;
    std::function<void(StandInLhm&)> setup;
    bool closed_port;
    bool with_credentials;
    SourceState state;
    std::string detail_start;
  };
  const std::vector<Case> cases = {
      {"closed port", {}, true, false, SourceState::absent, "connection refused at http://127.0.0.1:"},
      {"401 without credentials", [](StandInLhm& s) { s.require("Basic dTpw"); s.route("/data.json", "{}"); }, false, false,
       SourceState::needs_permission, "HTTP 401 from http://127.0.0.1:"},
      {"401 with wrong credentials", [](StandInLhm& s) { s.require("Basic dTpw"); }, false, true,
       SourceState::needs_permission, "HTTP 401 from http://127.0.0.1:"},
      {"accepts and never answers", [](StandInLhm& s) { s.mode(StandInLhm::Mode::hang); }, false, false,
       SourceState::failed, "no answer within 250 ms from http://127.0.0.1:"},
      {"not a tree", [](StandInLhm& s) { s.route("/data.json", "<html></html>"); }, false, false, SourceState::failed,
       "unreadable answer from http://127.0.0.1:"},
      {"server error", [](StandInLhm& s) { s.route("/nothing", ""); }, false, false, SourceState::failed,
       "HTTP 404 from http://127.0.0.1:"},
  };
  for (const auto& c : cases) {
    auto server = std::make_unique<StandInLhm>();
    if (c.setup) c.setup(*server);
    std::string url = server->url();
    if (c.with_credentials) url = "http://u:wrong@" + url.substr(7);
    if (c.closed_port) server.reset();  // the port is free again: refused
    ManualClock clock;
    SourceBoard board([] { return std::int64_t{0}; });
    LhmHttpReader reader({.url = url, .time_limit = LhmHttpReader::TIME_LIMIT, .clock = clock.fn(), .board = &board});
    EXPECT_EQ(reader.read_cpu_temp(), std::nullopt) << c.what;
    const std::size_t after_first = reader.requests();
    EXPECT_GE(after_first, 1u) << c.what;
    const auto entry = board_entry(board);
    ASSERT_TRUE(entry) << c.what;
    EXPECT_EQ(entry->state, c.state) << c.what;
    EXPECT_EQ(entry->detail.substr(0, c.detail_start.size()), c.detail_start) << c.what << ": " << entry->detail;
    // Within the next 5 s: nothing asked.
    clock.advance(4.9);
    EXPECT_TRUE(reader.read_gpu_stats().empty()) << c.what;
    EXPECT_EQ(reader.requests(), after_first) << c.what;
    clock.advance(0.2);
    EXPECT_TRUE(reader.read_gpu_stats().empty()) << c.what;
    EXPECT_GT(reader.requests(), after_first) << c.what;
  }
}

TEST(lhm_http_reader, credentials_from_the_address_are_sent) {
  StandInLhm server;
  server.require("Basic YWRtaW46czNjcjN0");  // admin:s3cr3t
  server.route("/metrics", fixture("intel_amd.metrics"));
  SourceBoard board([] { return std::int64_t{0}; });
  LhmHttpReader::Options options;
  options.url = "http://admin:s3cr3t@127.0.0.1:" + std::to_string(server.port());
  options.board = &board;
  LhmHttpReader reader(options);
  EXPECT_EQ(reader.read_cpu_temp(), 61.5);
  EXPECT_EQ(board_entry(board)->state, SourceState::ok);
  // The address shown to the user carries no password.
  EXPECT_EQ(board_entry(board)->detail.find("s3cr3t"), std::string::npos);
}

TEST(lhm_http_reader, nonblocking_answers_from_the_last_fetch) {
  StandInLhm server;
  server.route("/data.json", fixture("amd_nvidia_v2.json"));
  ManualClock clock;
  asio::thread_pool pool(1);
  LhmHttpReader reader({.url = server.url(), .time_limit = LhmHttpReader::TIME_LIMIT, .clock = clock.fn()});
  EXPECT_TRUE(reader.gpu_stats_nonblocking(pool.get_executor()).empty());  // hands the fetch to the pool
  std::vector<Json> got;
  for (int i = 0; i < 200 && got.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    got = reader.gpu_stats_nonblocking(pool.get_executor());
  }
  EXPECT_EQ(wire(got), AMD_NVIDIA_GPUS);
  const std::size_t requests = reader.requests();
  EXPECT_EQ(wire(reader.gpu_stats_nonblocking(pool.get_executor())), AMD_NVIDIA_GPUS);
  pool.join();
  EXPECT_EQ(reader.requests(), requests);  // fresh: nothing fetched
}

TEST(lhm_http_reader, a_bad_address_asks_nothing) {
  SourceBoard board([] { return std::int64_t{0}; });
  LhmHttpReader::Options options;
  options.url = "https://127.0.0.1:8085";
  options.board = &board;
  LhmHttpReader reader(options);
  EXPECT_EQ(reader.read_cpu_temp(), std::nullopt);
  EXPECT_EQ(reader.requests(), 0u);
  EXPECT_EQ(board_entry(board)->state, SourceState::failed);
}

}  // namespace
}  // namespace zs
