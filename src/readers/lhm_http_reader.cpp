/*
 * Reads CPU temperature and GPU figures from a LibreHardwareMonitor web server over plain HTTP. A
 * fetch asks for /metrics first and falls back to the /data.json tree; either body is parsed into
 * the same flat list of LhmSensor, from which the pick functions choose one CPU temperature and
 * one record per GPU. The results, their age and the back-off after a failure live in a shared
 * State, so CPU and GPU callers are served by one fetch. Blocking reads run the fetch on the
 * calling thread, while the non-blocking ones return what is stored and post the fetch to a pool.
 * Lock order is fetch_mutex before mutex, and mutex is not held during network traffic.
 */
#include "readers/lhm_http_reader.hpp"

#include "common/base64.hpp"
#include "json/rounding.hpp"
#include "readers/game_name.hpp"
#include "readers/lhm_reader.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <utility>

namespace zs {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// Folds ASCII letters only and leaves other bytes alone, which is enough for the sensor types and
// URL schemes compared here. Names of hardware go through unicode_lower instead.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}
bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes the credentials of a URL; "p%40ss" gives "p@ss". A "+" stays a plus sign. A "%" without
// two hex digits after it makes the whole text invalid instead of being copied through.
std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must lie inside the text: in "a%4" the "%" is at 1 and 1 + 2 reaches the size 3,
    // so it is refused before text[i + 2] is read.
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hex_digit(text[i + 1]);
    const int lo = hex_digit(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// The decimals LHM shows for a sensor type: the numbers of /metrics and of the newest trees are
// rounded to them, so every format gives the values the display texts give.
int display_decimals(std::string_view type) {
  // The tree and /metrics may spell a type in different case ("Temperature", "temperature"), so it
  // is folded before the comparison. Unlisted types get one decimal.
  const std::string t = ascii_lower(type);
  if (t == "voltage" || t == "current" || t == "factor" || t == "timing") return 3;
  if (t == "fan" || t == "energy" || t == "noise" || t == "humidity") return 0;
  return 1;
}

// The hardware identifier of a sensor identifier: the last two segments dropped.
std::string hardware_of_sensor_id(std::string_view sensor_id) {
  // "/amdcpu/0/temperature/2" becomes "/amdcpu/0/temperature" and then "/amdcpu/0". An identifier
  // too short to leave a hardware part, such as "/a/b", gives an empty string, which neither the
  // CPU nor the GPU test accepts.
  for (int i = 0; i < 2; ++i) {
    const std::size_t slash = sensor_id.rfind('/');
    if (slash == std::string_view::npos || slash == 0) return {};
    sensor_id = sensor_id.substr(0, slash);
  }
  return std::string(sensor_id);
}

// "/gpu-nvidia/0" gives "gpu-nvidia". An identifier without the leading slash gives an empty
// string and so matches no hardware kind.
std::string first_segment(std::string_view id) {
  if (id.empty() || id.front() != '/') return {};
  id.remove_prefix(1);
  return std::string(id.substr(0, id.find('/')));
}

bool is_cpu_hardware(std::string_view id) {
  const std::string s = first_segment(id);
  return s == "amdcpu" || s == "intelcpu" || s == "genericcpu";
}

// GPUs by identifier (the power meters under /gpu-powermonitor/ are none), and by the WMI
// reader's name rule, which both readers share.
bool is_gpu_hardware(std::string_view id, std::string_view name) {
  const std::string s = first_segment(id);
  if (s != "gpu-nvidia" && s != "gpu-amd" && s != "gpu-intel" && s != "gpu-intel-integrated") return false;
  const std::string lower = unicode_lower(name);
  return contains(lower, "gpu") || contains(lower, "nvidia") || contains(lower, "radeon");
}

// ---- /data.json ----

const Json* member(const Json& node, const char* key) {
  const auto it = node.find(key);
  return it == node.end() ? nullptr : &*it;
}

std::string text_member(const Json& node, const char* key) {
  const Json* value = member(node, key);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

// RawValue is preferred because it does not depend on the display unit. A null, non-finite or
// digitless RawValue means "no value" and ends the search; the display text in Value is used only
// when RawValue is missing or of another JSON type.
std::optional<double> sensor_node_value(const Json& node, const std::string& type) {
  const int decimals = display_decimals(type);
  if (const Json* raw = member(node, "RawValue")) {
    if (raw->is_null()) return std::nullopt;
    if (raw->is_number()) {
      const double v = raw->get<double>();
      if (!std::isfinite(v)) return std::nullopt;
      return round_to(v, decimals);
    }
    if (raw->is_string()) {
      // "NaN"/"Infinity" read as no value: no digits.
      const std::string text = raw->get<std::string>();
      if (text.find_first_of("0123456789") == std::string::npos) return std::nullopt;
      // Raw texts are in the type's fixed unit (Celsius even in Fahrenheit mode).
      return parse_lhm_value_text(text);
    }
  }
  std::string unit;
  const std::optional<double> v = parse_lhm_value_text(text_member(node, "Value"), &unit);
  // Display texts follow the unit the user chose, so Fahrenheit is brought back to Celsius: "98.6
  // °F" gives (98.6 - 32) / 1.8 = 37.0.
  if (v && ascii_lower(type) == "temperature" && ends_with(unit, "F")) {
    return round_to((*v - 32.0) / 1.8, decimals);
  }
  return v;
}

// Depth-first walk that appends sensors in document order, which the pick functions use to break
// ties. `path` holds the ancestors of `node`, outermost first and without the node itself. A node
// with a SensorId is taken as a leaf, so its children are not visited.
void walk(const Json& node, std::vector<const Json*>& path, std::vector<LhmSensor>& out) {
  if (!node.is_object()) throw std::invalid_argument("a tree node that is no object");
  // The tree comes from the network, so the recursion is bounded; the exception rejects the whole
  // answer instead of returning part of it.
  if (path.size() > 64) throw std::invalid_argument("tree too deep");
  if (const Json* sensor_id = member(node, "SensorId"); sensor_id && sensor_id->is_string()) {
    LhmSensor sensor;
    const std::string id = sensor_id->get<std::string>();
    sensor.hardware_id = hardware_of_sensor_id(id);
    // Its hardware: the nearest node above its group.
    if (path.size() >= 2) sensor.hardware_name = text_member(*path[path.size() - 2], "Text");
    sensor.type = text_member(node, "Type");
    sensor.name = text_member(node, "Text");
    sensor.value = sensor_node_value(node, sensor.type);
    out.push_back(std::move(sensor));
    return;
  }
  const Json* children = member(node, "Children");
  if (!children) return;
  if (!children->is_array()) throw std::invalid_argument("Children is no array");
  // The push and the pop must stay paired, or later siblings would take their hardware name from
  // the wrong ancestor. After an exception the path is abandoned, so it needs no repair.
  path.push_back(&node);
  for (const Json& child : *children) walk(child, path, out);
  path.pop_back();
}

// ---- /metrics ----

struct MetricLine {
  std::string metric;
  std::map<std::string, std::string, std::less<>> labels;
  double value = 0;
};

// Reads one sample of the form: lhm_x_y {"key"="value", "key"="value"} 12.5. The keys are quoted
// too. Any departure from the form gives nullopt, and the caller skips that line. If a key occurs
// twice, its last value wins.
std::optional<MetricLine> parse_metric_line(std::string_view line) {
  MetricLine out;
  const std::size_t open = line.find(" {");
  if (open == std::string_view::npos) return std::nullopt;
  out.metric = std::string(trim(line.substr(0, open)));
  // From here `i` stands, at the start of each turn, on the opening quote of a key or on the
  // closing brace.
  std::size_t i = open + 2;
  for (;;) {
    if (i >= line.size()) return std::nullopt;
    if (line[i] == '}') break;
    if (line[i] != '"') return std::nullopt;
    const std::size_t key_end = line.find('"', i + 1);
    if (key_end == std::string_view::npos || line.substr(key_end + 1, 2) != "=\"") return std::nullopt;
    const std::string key(line.substr(i + 1, key_end - i - 1));
    // Skips the key's closing quote, the equals sign and the value's opening quote, three
    // characters in all.
    const std::size_t value_start = key_end + 3;
    // Values are not escaped: one ends at a quote followed by ", " or "}".
    std::size_t value_end = value_start;
    // A quote inside a value is passed over: in 27" Panel", "next" the first quote is followed by
    // " Panel", so the search goes on to the second one. The loop's increment moves past the
    // rejected quote; without it, find would return the same position forever.
    for (;; ++value_end) {
      value_end = line.find('"', value_end);
      if (value_end == std::string_view::npos) return std::nullopt;
      const std::string_view rest = line.substr(value_end + 1);
      if (starts_with(rest, ", \"") || starts_with(rest, "}")) break;
    }
    out.labels[key] = std::string(line.substr(value_start, value_end - value_start));
    i = value_end + 1;
    if (starts_with(line.substr(i), ", ")) i += 2;
  }
  std::string_view rest = trim(line.substr(i + 1));
  rest = rest.substr(0, rest.find(' '));  // a timestamp may follow
  double value = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  // The number must fill the whole field, so "12.5x" and an empty field are refused. The text
  // "NaN" does parse as a number and is stopped by the isfinite test.
  if (ec != std::errc{} || end != rest.data() + rest.size() || !std::isfinite(value)) return std::nullopt;
  out.value = value;
  return out;
}

// The factor that brings a /metrics value back to the unit of the display texts.
double metrics_divisor(std::string_view type) {
  if (type == "clock") return 1e6;         // Hz -> MHz
  if (type == "smalldata") return 1048576;  // bytes -> MB
  if (type == "data") return 1e9;           // bytes -> GB
  if (type == "timing") return 1e-9;        // s -> ns
  if (type == "energy") return 0.001;       // Wh -> mWh
  if (type == "conductivity") return 1e-6;
  return 1;
}

// The map's transparent comparator allows the lookup by string_view without building a string. A
// missing label reads as an empty string.
std::string label(const MetricLine& line, std::string_view key) {
  const auto it = line.labels.find(key);
  return it == line.labels.end() ? std::string() : it->second;
}

// ---- picks ----

bool type_is(const LhmSensor& sensor, std::string_view lower_type) { return ascii_lower(sensor.type) == lower_type; }

// The first sensor of `hardware` with that type and exact name and a value.
const LhmSensor* find_sensor(const std::vector<const LhmSensor*>& hardware, std::string_view lower_type,
                             std::string_view name) {
  for (const LhmSensor* s : hardware) {
    if (s->value && type_is(*s, lower_type) && s->name == name) return s;
  }
  return nullptr;
}

// The order of `names` outranks the order of the sensors: the whole list is searched for the first
// name before the second is tried.
const LhmSensor* first_of(const std::vector<const LhmSensor*>& hardware, std::string_view lower_type,
                          std::initializer_list<std::string_view> names) {
  for (const std::string_view name : names) {
    if (const LhmSensor* s = find_sensor(hardware, lower_type, name)) return s;
  }
  return nullptr;
}

// "GPU Fan 1", "GPU Fan 2": a numbered fan.
bool is_numbered_fan(std::string_view name) {
  if (!starts_with(name, "GPU Fan ")) return false;
  const std::string_view n = name.substr(8);
  // "GPU Fan " with nothing after it and names such as "GPU Fan 1 Target" do not count.
  return !n.empty() && std::all_of(n.begin(), n.end(), is_digit);
}

// ---- HTTP ----

struct Answer {
  unsigned status = 0;
  std::string body;
};

enum class Failure { none, refused, no_answer, bad_answer, unauthorized };

// `sensors` is set only when the fetch succeeded. `detail` then names the address that was read;
// after a failure it is the message for the board.
struct FetchOutcome {
  Failure failure = Failure::none;
  std::string detail;
  std::optional<std::vector<LhmSensor>> sensors;
  std::size_t requests = 0;
  bool metrics_missing = false;  // /metrics answered 404: a version before it
};

// Makes one GET request on a connection of its own and throws on any network or protocol error.
// `url` is held by reference across suspensions, so it must outlive the coroutine; `target` is
// copied into the coroutine's frame.
asio::awaitable<Answer> http_get(const LhmUrl& url, std::string target, std::chrono::steady_clock::time_point deadline) {
  const auto executor = co_await asio::this_coro::executor;
  asio::ip::tcp::resolver resolver(executor);
  beast::tcp_stream stream(executor);
  // An absolute point in time, so connecting, sending and receiving share what is left of it and
  // do not each get a fresh allowance. The name lookup is not a stream operation; run_until in
  // fetch() bounds the wait for it.
  stream.expires_at(deadline);
  const auto endpoints = co_await resolver.async_resolve(url.host, url.port, asio::use_awaitable);
  co_await stream.async_connect(endpoints, asio::use_awaitable);
  http::request<http::empty_body> request(http::verb::get, url.prefix + target, 11);
  request.set(http::field::host, url.host + ":" + url.port);
  request.set(http::field::connection, "close");
  // Non-empty credentials already contain the ":" that Basic authentication needs, since
  // parse_lhm_url adds it when there is no password.
  if (!url.credentials.empty()) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(url.credentials.data());
    request.set(http::field::authorization, "Basic " + base64_encode({bytes, url.credentials.size()}));
  }
  co_await http::async_write(stream, request, asio::use_awaitable);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.header_limit(64 * 1024);
  // A longer body makes async_read fail with http::error::body_limit, which fetch() turns into its
  // own message. This keeps a wrong or broken server from filling memory.
  parser.body_limit(LhmHttpReader::MAX_BODY_BYTES);
  co_await http::async_read(stream, buffer, parser, asio::use_awaitable);
  Answer answer;
  answer.status = parser.get().result_int();
  answer.body = std::move(parser.get().body());
  beast::error_code ignored;
  // The answer is complete by now, and the server may already have closed the connection. The
  // overload taking an error code is used because a throwing shutdown would discard a good answer.
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  co_return answer;
}

}  // namespace

std::optional<LhmUrl> parse_lhm_url(std::string_view text) {
  text = trim(text);
  if (!starts_with(ascii_lower(text.substr(0, 7)), "http://")) return std::nullopt;
  text.remove_prefix(7);
  // The authority ends at the first of these characters, so a "/", "?" or "#" in a password has to
  // be written as a percent escape.
  const std::size_t path_at = text.find_first_of("/?#");
  std::string_view authority = text.substr(0, path_at);
  std::string_view path = path_at == std::string_view::npos ? std::string_view() : text.substr(path_at);
  if (!path.empty() && path.front() != '/') return std::nullopt;  // no query or fragment
  if (contains(path, "?") || contains(path, "#")) return std::nullopt;
  LhmUrl url;
  // The last "@" separates the credentials, so a password may contain a plain one: in
  // "bob:p@ss@host" the host is "host".
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    auto decoded = percent_decode(authority.substr(0, at));
    if (!decoded) return std::nullopt;
    url.credentials = *decoded;
    // A user name alone becomes "bob:", a user with an empty password.
    if (url.credentials.find(':') == std::string::npos) url.credentials += ':';
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  // An IPv6 address contains colons of its own, so it is read up to the closing bracket before a
  // port is looked for. The brackets are not part of url.host.
  if (starts_with(authority, "[")) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty() || host.find_first_of(" \t@[]") != std::string_view::npos) return std::nullopt;
  // An empty port, as in "localhost:", is treated like a missing one and leaves url.port at the
  // value LhmUrl starts with.
  if (!port.empty()) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc{} || end != port.data() + port.size() || value == 0 || value > 65535) return std::nullopt;
    // Written back from the number, so "08085" is stored as "8085".
    url.port = std::to_string(value);
  }
  url.host = std::string(host);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // The slashes at its end are gone by now, because each request target starts with one: "/lhm/"
  // gives "/lhm" and then "/lhm/data.json", and a bare "/" gives an empty prefix.
  url.prefix = std::string(path);
  const bool v6 = url.host.find(':') != std::string::npos;
  // Fetch messages show this form of the address. It is put together from host, port and prefix,
  // so the credentials do not appear in it, and an IPv6 host gets its brackets back.
  url.shown = "http://" + (v6 ? "[" + url.host + "]" : url.host) + ":" + url.port + url.prefix;
  return url;
}

// Reads a display text such as "45,3 °C" into 45.3 and the unit "°C". The digits are collected
// into a string with a "." as separator, so the result does not depend on any locale. On failure
// nullopt is returned and `unit` is left untouched.
std::optional<double> parse_lhm_value_text(std::string_view text, std::string* unit) {
  text = trim(text);
  std::size_t i = 0;
  bool negative = false;
  if (starts_with(text, "-") || starts_with(text, "+")) {
    negative = text[0] == '-';
    i = 1;
  } else if (starts_with(text, "\xE2\x88\x92")) {  // U+2212 MINUS SIGN
    negative = true;
    // The minus sign U+2212 takes three bytes in UTF-8.
    i = 3;
  }
  std::string number;
  while (i < text.size() && is_digit(text[i])) number += text[i++];
  if (number.empty()) return std::nullopt;
  // One separator between digits: "," or "." (any one non-space character, to be tolerant).
  if (i + 1 < text.size() && !is_digit(text[i]) && !is_space(text[i]) && is_digit(text[i + 1])) {
    // The separator is taken only when a digit follows it directly, so "45%" stays 45 with the
    // unit "%".
    number += '.';
    ++i;
    while (i < text.size() && is_digit(text[i])) number += text[i++];
  }
  double value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc{} || end != number.data() + number.size()) return std::nullopt;
  if (unit) *unit = std::string(trim(text.substr(i)));
  return negative ? -value : value;
}

// Throws on malformed JSON and on a tree without Children; fetch() reports either as an unreadable
// answer. The sensors own copies of their texts, so they stay valid after `root` is gone. An empty
// Children array is accepted and gives no sensors.
std::vector<LhmSensor> parse_lhm_data_json(std::string_view body) {
  const Json root = json::parse(body);
  if (!root.is_object() || !member(root, "Children")) throw std::invalid_argument("no sensor tree");
  std::vector<LhmSensor> out;
  std::vector<const Json*> path;
  walk(root, path, out);
  return out;
}

// Turns the lines of /metrics into sensors in their order of appearance. Comments, lines that do
// not parse and metrics of other programs are skipped; only a body without a single lhm_ sample is
// an error.
std::vector<LhmSensor> parse_lhm_metrics(std::string_view body) {
  std::vector<LhmSensor> out;
  // A sensor may be listed several times. The pair of hardware and sensor identifier names it, and
  // the first line with that pair is kept.
  std::set<std::pair<std::string, std::string>> seen;
  bool any = false;
  std::size_t start = 0;
  while (start < body.size()) {
    std::size_t end = body.find('\n', start);
    if (end == std::string_view::npos) end = body.size();
    const std::string_view line = trim(body.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == '#') continue;
    const std::optional<MetricLine> sample = parse_metric_line(line);
    if (!sample || !starts_with(sample->metric, "lhm_")) continue;
    any = true;
    // lhm_<hardware type>_<sensor type>[_<unit>]
    const std::string_view metric = sample->metric;
    // The search starts at 4, after "lhm_". In "lhm_gpu_temperature_celsius" it finds a = 7 and b
    // = 19, so the type is the text between them, "temperature". Without a unit, b is npos and the
    // type runs to the end.
    const std::size_t a = metric.find('_', 4);
    if (a == std::string_view::npos) continue;
    const std::size_t b = metric.find('_', a + 1);
    const std::string type(metric.substr(a + 1, b == std::string_view::npos ? std::string_view::npos : b - a - 1));
    LhmSensor sensor;
    sensor.hardware_id = label(*sample, "hardwareId");
    if (!seen.emplace(sensor.hardware_id, label(*sample, "sensorId")).second) continue;  // an older sample
    sensor.hardware_name = label(*sample, "hardwareName");
    sensor.type = type;
    sensor.name = label(*sample, "sensorName");
    // Rounded after the division, so the result has the decimals of the display text and not those
    // of the base unit.
    sensor.value = round_to(sample->value / metrics_divisor(type), display_decimals(type));
    out.push_back(std::move(sensor));
  }
  if (!any) throw std::invalid_argument("no sample lines");
  return out;
}

// Chooses among the temperatures of the first CPU in the list. The preferred names are tried in
// order, and if none has a value the first usable temperature is taken.
std::optional<double> pick_cpu_temperature(const std::vector<LhmSensor>& sensors) {
  std::string cpu;
  std::vector<const LhmSensor*> temps;
  for (const LhmSensor& s : sensors) {
    if (!is_cpu_hardware(s.hardware_id)) continue;
    // Set by any sensor of the CPU, not just a temperature, so the choice of socket does not
    // depend on which one reports temperatures. Those of a second socket are not considered.
    if (cpu.empty()) cpu = s.hardware_id;  // the first socket
    if (s.hardware_id == cpu && type_is(s, "temperature")) temps.push_back(&s);
  }
  const LhmSensor* pick = first_of(temps, "temperature",
                                   {"Core (Tctl/Tdie)", "Core (Tdie)", "CPU Package", "Core Max", "Core (Tctl)", "CPU Cores"});
  if (!pick) {
    for (const LhmSensor* s : temps) {
      // These sensors give the distance left to the thermal limit, so a cool CPU would show a high
      // number: 60 there means 60 degrees below the limit.
      if (s->value && !ends_with(s->name, "Distance to TjMax")) {
        pick = s;
        break;
      }
    }
  }
  // A temperature of zero or less counts as no reading. Both ways of setting `pick` have made sure
  // that it has a value.
  if (!pick || !(*pick->value > 0)) return std::nullopt;
  return round_to(*pick->value, 1);
}

// Groups the sensors by hardware identifier and builds one record for each GPU. The groups hold
// pointers into `sensors`, which is not changed here; the records get copies of the values.
std::vector<Json> pick_gpu_records(const std::vector<LhmSensor>& sensors) {
  // Hardware in order of first appearance.
  std::vector<std::pair<std::string, std::vector<const LhmSensor*>>> hardware;
  for (const LhmSensor& s : sensors) {
    if (!is_gpu_hardware(s.hardware_id, s.hardware_name)) continue;
    // A linear search in a vector, because a map would sort by identifier and lose the order of
    // appearance. Each entry gets its first sensor right after it is made, so list.front() below
    // has something to refer to.
    auto it = std::find_if(hardware.begin(), hardware.end(), [&](const auto& h) { return h.first == s.hardware_id; });
    if (it == hardware.end()) {
      hardware.emplace_back(s.hardware_id, std::vector<const LhmSensor*>{});
      it = std::prev(hardware.end());
    }
    it->second.push_back(&s);
  }
  std::vector<Json> records;
  for (const auto& [id, list] : hardware) {
    // An integrated GPU uses system memory, so its shared memory figure serves as the last choice
    // for memory_used. For other GPUs it is left out, as it does not describe the card's own
    // memory.
    const bool integrated = first_segment(id) == "gpu-intel-integrated";
    Json record = lhm_gpu_record(id, list.front()->hardware_name);
    // A field without a sensor keeps what lhm_gpu_record put there.
    auto set = [&record](const char* field, const LhmSensor* s) {
      if (s) record[field] = *s->value;
    };
    set("load", first_of(list, "load", {"GPU Core", "D3D 3D"}));
    set("memory_used", integrated ? first_of(list, "smalldata", {"GPU Memory Used", "D3D Dedicated Memory Used", "D3D Shared Memory Used"})
                                  : first_of(list, "smalldata", {"GPU Memory Used", "D3D Dedicated Memory Used"}));
    set("temperature", find_sensor(list, "temperature", "GPU Core"));
    set("clock", find_sensor(list, "clock", "GPU Core"));
    const LhmSensor* fan = find_sensor(list, "fan", "GPU Fan");
    // Cards with several fans number them; the first numbered fan with a value then stands for the
    // card.
    if (!fan) {
      for (const LhmSensor* s : list) {
        if (s->value && type_is(*s, "fan") && is_numbered_fan(s->name)) {
          fan = s;
          break;
        }
      }
    }
    set("fan_speed", fan);
    set("power", first_of(list, "power", {"GPU Package", "GPU PPT", "GPU Core", "GPU Power"}));
    if (const LhmSensor* hot = find_sensor(list, "temperature", "GPU Hot Spot")) record["temperature_hotspot"] = *hot->value;
    records.push_back(std::move(record));
  }
  return records;
}

// ---- the reader ----

struct LhmHttpReader::State {
  // The url, time_limit, clock and board are set in the reader's constructor and not changed
  // afterwards, so they are read without a lock. An empty url means the address was refused, and
  // no fetch is made.
  std::optional<LhmUrl> url;
  std::chrono::milliseconds time_limit;
  std::function<double()> clock;
  // A plain pointer that is not owned. It has to outlive this State, which a job still waiting in
  // a pool can keep alive longer than the reader.
  SourceBoard* board = nullptr;

  // Taken before `mutex`, never while holding it. A caller that waited here finds the other
  // caller's result and makes no request of its own.
  std::mutex fetch_mutex;  // one fetch at a time; held while it runs

  mutable std::mutex mutex;  // the rest
  // Tells whether cpu_temp and gpus may be used at all; once it is reset, they are ignored
  // whatever they hold.
  std::optional<double> fetched_at;  // the last successful fetch
  std::optional<double> cpu_temp;
  std::vector<Json> gpus;
  std::optional<double> failed_at;
  // Set once the server has answered 404 for /metrics and the tree could be read; later fetches
  // then save that request. A failed fetch clears it, since the server may come back as a newer
  // version.
  bool metrics_absent = false;
  bool fetch_posted = false;
  std::size_t request_count = 0;

  // A clock that throws reads as 0. Ages computed from it can be negative, and the tests for >= 0
  // treat those as "due" and not as fresh.
  double now() const noexcept {
    try {
      return clock();
    } catch (...) {
      return 0;
    }
  }

  // readings() calls this while holding `mutex`, so the board must not call back into this reader,
  // for example into requests().
  void report(SourceState state, const std::string& detail) noexcept {
    if (!board) return;
    try {
      board->report("lhm_http", state, detail);
    } catch (...) {
      // the board is only for the user's eyes
    }
  }

  // Runs the requests on an io_context of its own and blocks until they end. It touches only
  // members that do not change, so it is called without `mutex`. Results and errors both come back
  // in the outcome.
  FetchOutcome fetch(bool try_metrics) const {
    FetchOutcome outcome;
    const LhmUrl& u = *url;
    // One deadline for both targets: a slow /metrics leaves less time for the tree.
    const auto deadline = std::chrono::steady_clock::now() + time_limit;
    asio::io_context io(1);
    std::vector<std::string> targets;
    if (try_metrics) targets.emplace_back("/metrics");
    targets.emplace_back("/data.json");
    for (const std::string& target : targets) {
      std::optional<Answer> answer;
      beast::error_code error;
      bool finished = false;
      ++outcome.requests;
      asio::co_spawn(io, http_get(u, target, deadline), [&](std::exception_ptr e, Answer a) {
        // Tells a coroutine that ended with an error from one that has not ended, since `answer`
        // is empty in both cases.
        finished = true;
        if (!e) {
          answer = std::move(a);
          return;
        }
        try {
          std::rethrow_exception(e);
        } catch (const boost::system::system_error& se) {
          error = se.code();
        } catch (...) {
          error = asio::error::fault;
        }
      });
      // Once the first request is done, the context has run out of work and counts as stopped;
      // without the restart the second request would not run.
      io.restart();
      // Returns as soon as the request is finished. The extra 20 ms let the stream's own timeout
      // fire and arrive as an error first.
      io.run_until(deadline + std::chrono::milliseconds(20));
      if (!finished) {
        // Should not happen (the stream's own deadline comes first); stop whatever is left.
        io.stop();
        outcome.failure = Failure::no_answer;
      } else if (!answer) {
        if (error == asio::error::connection_refused) {
          outcome.failure = Failure::refused;
          outcome.detail = "connection refused at " + u.shown;
        } else if (error == beast::error::timeout || error == asio::error::timed_out) {
          outcome.failure = Failure::no_answer;
        } else if (error == http::error::body_limit) {
          outcome.failure = Failure::bad_answer;
          outcome.detail = "answer over 4 MB from " + u.shown + target;
        } else {
          outcome.failure = Failure::bad_answer;
          outcome.detail = error.message() + " from " + u.shown + target;
        }
      } else if (answer->status == 401) {
        // Ends the fetch even for /metrics, without asking for the tree with the same credentials.
        outcome.failure = Failure::unauthorized;
        outcome.detail = "HTTP 401 from " + u.shown + (u.credentials.empty() ? " (credentials needed)" : " (credentials refused)");
      } else if (target == "/metrics" && answer->status != 200) {
        // Only a 404 is remembered as "no /metrics". After another status, such as 500, the tree
        // is used this time and /metrics is asked again at the next fetch.
        outcome.metrics_missing = answer->status == 404;
        continue;  // an older version: the tree
      } else if (answer->status != 200) {
        outcome.failure = Failure::bad_answer;
        outcome.detail = "HTTP " + std::to_string(answer->status) + " from " + u.shown + target;
      } else {
        try {
          auto sensors = target == "/metrics" ? parse_lhm_metrics(answer->body) : parse_lhm_data_json(answer->body);
          // The body parsed but holds neither a CPU temperature nor a GPU, so it would give the
          // callers nothing.
          if (target == "/metrics" && pick_cpu_temperature(sensors) == std::nullopt && pick_gpu_records(sensors).empty()) {
            continue;  // no samples yet (just started): the tree
          }
          outcome.sensors = std::move(sensors);
          outcome.detail = u.shown + target;
          return outcome;
        } catch (const std::exception&) {
          // An unreadable /metrics is no failure yet, because the tree is still to be tried. For
          // the tree itself there is nothing left to fall back on.
          if (target == "/metrics") continue;
          outcome.failure = Failure::bad_answer;
          outcome.detail = "unreadable answer from " + u.shown + target;
        }
      }
      if (outcome.failure == Failure::no_answer) {
        outcome.detail = "no answer within " + std::to_string(time_limit.count()) + " ms from " + u.shown;
      }
      return outcome;
    }
    return outcome;
  }

  // The readings, fetched when due; nullopt during the back-off or after a failed fetch.
  struct Readings {
    std::optional<double> cpu_temp;
    std::vector<Json> gpus;
  };
  // The blocking path: returns the stored values while they are fresh, nullopt during the
  // back-off, and otherwise fetches. The Readings are copies, so the caller may use them without a
  // lock.
  std::optional<Readings> readings() noexcept {
    try {
      if (!url) return std::nullopt;
      // Held through the whole fetch. The times are checked only after it is taken, so that a
      // caller who waited sees what the previous fetch stored.
      const std::lock_guard fetch_lock(fetch_mutex);
      bool try_metrics = true;
      {
        const std::lock_guard lock(mutex);
        const double t = now();
        if (fetched_at && t - *fetched_at >= 0 && t - *fetched_at < RESULT_LIFE_SECONDS) return Readings{cpu_temp, gpus};
        if (failed_at && t - *failed_at >= 0 && t - *failed_at < RETRY_SECONDS) return std::nullopt;
        try_metrics = !metrics_absent;
      }
      // `mutex` is free here, so requests() and the non-blocking calls do not wait for the
      // network.
      FetchOutcome outcome = fetch(try_metrics);
      const std::lock_guard lock(mutex);
      request_count += outcome.requests;
      if (outcome.sensors) {
        cpu_temp = pick_cpu_temperature(*outcome.sensors);
        gpus = pick_gpu_records(*outcome.sensors);
        // Taken after the fetch, so the time the requests took does not count towards the age of
        // the result.
        fetched_at = now();
        failed_at.reset();
        if (outcome.metrics_missing) metrics_absent = true;
        report(SourceState::ok, "read from " + outcome.detail);
        return Readings{cpu_temp, gpus};
      }
      // Old values are dropped at once, which also stops the non-blocking calls from handing them
      // out.
      fetched_at.reset();
      cpu_temp.reset();
      gpus.clear();
      failed_at = now();
      metrics_absent = false;
      switch (outcome.failure) {
        case Failure::unauthorized: report(SourceState::needs_permission, outcome.detail); break;
        case Failure::refused: report(SourceState::absent, outcome.detail); break;
        default: report(SourceState::failed, outcome.detail); break;
      }
      return std::nullopt;
    } catch (...) {
      // The locks taken inside the try block were released on the way here, so this does not lock
      // twice. Resetting fetched_at is enough to retire the stored values, and failed_at starts
      // the back-off.
      const std::lock_guard lock(mutex);
      fetched_at.reset();
      failed_at = now();
      return std::nullopt;
    }
  }
};

// A bad address does not throw: it is reported to the board once, and later reads come back empty.
LhmHttpReader::LhmHttpReader(Options options) : state_(std::make_shared<State>()) {
  state_->url = parse_lhm_url(options.url);
  state_->time_limit = options.time_limit;
  // The default is the steady clock, since ages must not jump when the system time is changed.
  state_->clock = options.clock ? std::move(options.clock) : std::function<double()>([] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  });
  state_->board = options.board;
  if (!state_->url) state_->report(SourceState::failed, "lhm_url is not an http:// address: " + options.url);
}

LhmHttpReader::~LhmHttpReader() = default;

// May block for about the time limit when a fetch is due. A read_gpu_stats call soon afterwards is
// served from the same fetch.
std::optional<double> LhmHttpReader::read_cpu_temp() noexcept {
  const auto r = state_->readings();
  return r ? r->cpu_temp : std::nullopt;
}

std::vector<Json> LhmHttpReader::read_gpu_stats() noexcept {
  try {
    auto r = state_->readings();
    // Moves out of this call's own copy; the list kept in State stays as it is.
    return r ? std::move(r->gpus) : std::vector<Json>{};
  } catch (...) {
    return {};
  }
}

namespace {
// What the last fetch gave while it is young enough to stand in, handing a new fetch to `pool`
// when the result is due; never waits.
template <class State, class Take>
auto answer_nonblocking(const std::shared_ptr<State>& shared, const asio::any_io_executor& pool, Take take)
    -> decltype(take(*shared)) {
  State& s = *shared;
  using Answer = decltype(take(s));
  try {
    std::unique_lock lock(s.mutex);
    if (!s.url) return Answer{};
    const double t = s.now();
    const std::optional<double> age = s.fetched_at ? std::optional<double>(t - *s.fetched_at) : std::nullopt;
    Answer answer{};
    // If the life is 1 s and the time limit 0.5 s, a result aged 1.2 s is still handed out while a
    // new fetch is posted, and at 1.5 s the answer becomes empty. Readings thus do not blink out
    // during each refresh.
    const double stand_in = LhmHttpReader::RESULT_LIFE_SECONDS + std::chrono::duration<double>(s.time_limit).count();
    // `take` copies under the lock, as a fetch on another thread may replace the values right
    // afterwards.
    if (age && *age >= 0 && *age < stand_in) answer = take(s);
    const bool fresh = age && *age >= 0 && *age < LhmHttpReader::RESULT_LIFE_SECONDS;
    const bool backing_off = s.failed_at && t - *s.failed_at >= 0 && t - *s.failed_at < LhmHttpReader::RETRY_SECONDS;
    if (!fresh && !backing_off && !s.fetch_posted) {
      // Set before the lock is released, so that a second caller cannot post another job in
      // between.
      s.fetch_posted = true;
      // The job takes the same mutex and may start at once on another thread. The handler below
      // also relies on the lock being free when it locks again.
      lock.unlock();
      try {
        // The copied shared_ptr keeps State alive if the reader is destroyed before the job runs.
        asio::post(pool, [shared] {
          // Does not throw, so the flag below is cleared. It checks the age again, so if a
          // blocking caller has fetched in the meantime no request is made.
          shared->readings();
          const std::lock_guard done(shared->mutex);
          shared->fetch_posted = false;
        });
      } catch (...) {
        lock.lock();
        // No job was queued, so the flag is taken back; otherwise no later call would post a
        // fetch.
        s.fetch_posted = false;
      }
    }
    return answer;
  } catch (...) {
    return Answer{};
  }
}
}  // namespace

// The first call finds nothing stored and returns an empty list; the result of the fetch it posts
// is seen by later calls. The posted fetch also serves cpu_temp_nonblocking.
std::vector<Json> LhmHttpReader::gpu_stats_nonblocking(const asio::any_io_executor& pool) noexcept {
  return answer_nonblocking(state_, pool, [](State& s) { return s.gpus; });
}

std::optional<double> LhmHttpReader::cpu_temp_nonblocking(const asio::any_io_executor& pool) noexcept {
  return answer_nonblocking(state_, pool, [](State& s) { return s.cpu_temp; });
}

// Counts HTTP requests, not fetches: one that falls back from /metrics to the tree adds 2. The
// number grows when a fetch ends, not while it runs.
std::size_t LhmHttpReader::requests() const noexcept {
  const std::lock_guard lock(state_->mutex);
  return state_->request_count;
}

}  // namespace zs
