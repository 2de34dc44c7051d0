// Cost of the LibreHardwareMonitor web-server step, per emission tick on the event loop (the
// chains' calls, which never wait) and per fetch on a worker thread (once a second while the
// server answers; once per 5 s while the port is closed), against a stand-in server on
// loopback that answers a tree of about 300 KB, the size of a well-stocked gaming PC's.
#include "json/json.hpp"
#include "readers/lhm_http_reader.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>

#include <benchmark/benchmark.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// The AMD + NVIDIA tree with storage drives added until it is about 300 KB.
std::string big_tree() {
  std::ifstream in(std::string(ZS_LHM_FIXTURES) + "/amd_nvidia_v2.json", std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  zs::Json root = zs::json::parse(s.str());
  zs::Json& computer = root["Children"][0]["Children"];
  int id = 1000;
  for (int drive = 0; zs::json::to_wire(root).size() < 300 * 1024; ++drive) {
    const std::string hw = "/nvme/" + std::to_string(drive);
    zs::Json group = zs::Json::object();
    group["id"] = id++;
    group["Text"] = "Temperatures";
    group["Children"] = zs::Json::array();
    for (int i = 0; i < 20; ++i) {
      zs::Json sensor = zs::Json::object();
      sensor["id"] = id++;
      sensor["Text"] = "Temperature " + std::to_string(i + 1);
      sensor["Min"] = "30.0 \xC2\xB0" "C";
      sensor["Value"] = "41.0 \xC2\xB0" "C";
      sensor["Max"] = "45.0 \xC2\xB0" "C";
      sensor["SensorId"] = hw + "/temperature/" + std::to_string(i);
      sensor["Type"] = "Temperature";
      sensor["RawValue"] = "41.0 \xC2\xB0" "C";
      sensor["ImageURL"] = "images/transparent.png";
      sensor["Children"] = zs::Json::array();
      group["Children"].push_back(sensor);
    }
    zs::Json node = zs::Json::object();
    node["id"] = id++;
    node["Text"] = "Samsung SSD 990 PRO 2TB";
    node["HardwareId"] = hw;
    node["Children"] = zs::Json::array({group});
    computer.push_back(node);
  }
  return zs::json::to_wire(root);
}

// Answers every request with the tree (and /metrics with 404, as 0.9.4 does), one connection
// per request.
class StandIn {
 public:
  explicit StandIn(std::string tree)
      : tree_(std::move(tree)), acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~StandIn() {
    io_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }

 private:
  void accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
      if (ec) return;
      auto s = std::make_shared<tcp::socket>(std::move(socket));
      auto buffer = std::make_shared<asio::streambuf>();
      asio::async_read_until(*s, *buffer, "\r\n\r\n", [this, s, buffer](boost::system::error_code e, std::size_t) {
        if (e) return;
        const std::string head(asio::buffers_begin(buffer->data()), asio::buffers_end(buffer->data()));
        auto answer = std::make_shared<std::string>(
            head.starts_with("GET /data.json ")
                ? "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                      std::to_string(tree_.size()) + "\r\n\r\n" + tree_
                : std::string("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"));
        asio::async_write(*s, asio::buffer(*answer), [s, answer](boost::system::error_code, std::size_t) {
          boost::system::error_code ignored;
          s->shutdown(tcp::socket::shutdown_both, ignored);
        });
      });
      accept();
    });
  }

  std::string tree_;
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};

std::string closed_port_url() {
  asio::io_context io;
  tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const auto port = a.local_endpoint().port();
  a.close();
  return "http://127.0.0.1:" + std::to_string(port);
}

// A clock that moves only when told: each iteration of the fetch benchmarks moves it past the
// result's life (or the wait after a failure), so every iteration fetches.
struct Clock {
  std::shared_ptr<std::atomic<double>> now = std::make_shared<std::atomic<double>>(1000.0);
  std::function<double()> fn() const {
    return [n = now] { return n->load(); };
  }
};

// One whole fetch as a worker thread makes it: /metrics (404), /data.json, parsing, picks.
void BM_lhm_http_fetch_answering(benchmark::State& state) {
  StandIn server(big_tree());
  Clock clock;
  zs::LhmHttpReader reader({.url = server.url(), .time_limit = zs::LhmHttpReader::TIME_LIMIT, .clock = clock.fn(), .board = nullptr});
  for (auto _ : state) {
    clock.now->store(clock.now->load() + 10);
    benchmark::DoNotOptimize(reader.read_cpu_temp());
  }
  state.counters["requests_per_fetch"] = static_cast<double>(reader.requests()) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_lhm_http_fetch_answering)->Unit(benchmark::kMicrosecond);

// One attempt at a closed port (refused at once), as made once per 5 s.
void BM_lhm_http_fetch_port_closed(benchmark::State& state) {
  Clock clock;
  zs::LhmHttpReader reader({.url = closed_port_url(), .time_limit = zs::LhmHttpReader::TIME_LIMIT, .clock = clock.fn(), .board = nullptr});
  for (auto _ : state) {
    clock.now->store(clock.now->load() + 10);
    benchmark::DoNotOptimize(reader.read_cpu_temp());
  }
}
BENCHMARK(BM_lhm_http_fetch_port_closed)->Unit(benchmark::kMicrosecond);

// What one emission tick pays on the event loop: the CPU temperature and GPU steps' calls,
// with the real clock (a fetch handed to the pool once a second).
void tick_cost(benchmark::State& state, const std::string& url, std::unique_ptr<StandIn> keep) {
  asio::thread_pool pool(1);
  zs::LhmHttpReader::Options options;
  options.url = url;
  zs::LhmHttpReader reader(options);
  // Warm: the first answer is there (or the first failure was seen).
  for (int i = 0; i < 100 && reader.requests() == 0; ++i) {
    reader.gpu_stats_nonblocking(pool.get_executor());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (auto _ : state) {
    benchmark::DoNotOptimize(reader.cpu_temp_nonblocking(pool.get_executor()));
    benchmark::DoNotOptimize(reader.gpu_stats_nonblocking(pool.get_executor()));
  }
  pool.join();
  keep.reset();
}

void BM_lhm_http_tick_answering(benchmark::State& state) {
  auto server = std::make_unique<StandIn>(big_tree());
  const std::string url = server->url();
  tick_cost(state, url, std::move(server));
}
BENCHMARK(BM_lhm_http_tick_answering);

void BM_lhm_http_tick_port_closed(benchmark::State& state) { tick_cost(state, closed_port_url(), nullptr); }
BENCHMARK(BM_lhm_http_tick_port_closed);

}  // namespace
