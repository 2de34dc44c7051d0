// What the readers put on the board of sources, for what each of them sees: LibreHardwareMonitor's
// WMI namespace and the PresentMon child (Afterburner's memory: mahm_reader_test.cpp).
#include "common/source_status.hpp"
#include "readers/lhm_reader.hpp"
#include "readers/presentmon_reader.hpp"

#include "support/fake_wmi.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <unistd.h>

namespace zs {
namespace {

namespace fs = std::filesystem;
using testing::FakeWmi;

// A missing name fails the test on each call and gives a default entry, so the caller can go on
// comparing. The polling loop in the PresentMon test calls this repeatedly and so counts on the
// line being there once get_latest_processes() has returned.
SourceStatus line_of(const SourceBoard& board, const std::string& name) {
  for (const SourceStatus& entry : board.list()) {
    if (entry.name == name) return entry;
  }
  ADD_FAILURE() << "no line " << name;
  return {};
}

TEST(source_reporting, lhm_wmi_line_for_what_the_namespace_does) {
  constexpr const char* NS = "root/LibreHardwareMonitor";
  constexpr const char* CPU_QUERY = "SELECT Name, Value, Parent FROM Sensor WHERE SensorType='Temperature'";
  struct Case {
    const char* what;
    std::function<void(FakeWmi&)> arrange;
    SourceState expected;
    std::string detail;
  };
  // An empty answer still counts as ok: the line tells whether the namespace could be reached and
  // queried, not whether it held sensors. With nothing arranged the result depends on the system:
  // absent where a WMI namespace can exist, not_applicable elsewhere.
  const std::vector<Case> cases = {
      {"published", [&](FakeWmi& wmi) { wmi.answer(NS, CPU_QUERY, {}); }, SourceState::ok,
       "namespace root/LibreHardwareMonitor found"},
      {"missing", [](FakeWmi&) {},
       platform::wmi_namespace_can_exist(NS) ? SourceState::absent : SourceState::not_applicable,
       platform::wmi_namespace_can_exist(NS) ? "namespace root/LibreHardwareMonitor missing"
                                             : "no WMI on this system"},
      {"connect failing",
       [&](FakeWmi& wmi) {
         // The namespace is answered here too, so that the failure decides the state and not a
         // missing namespace.
         wmi.answer(NS, CPU_QUERY, {});
         wmi.fail_on_call(1);
       },
       SourceState::failed, "connect failed: fake connect failure: Input/output error"},
      {"query failing",
       [&](FakeWmi& wmi) {
         wmi.answer(NS, CPU_QUERY, {});
         // Call 1, the connect, goes through and call 2, the query, fails; the start of the detail
         // tells the two apart.
         wmi.fail_on_call(2);
       },
       SourceState::failed, "query failed: fake query failure: Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeWmi wmi;
    c.arrange(wmi);
    SourceBoard board([] { return std::int64_t{7}; });
    LHMReader reader(wmi.connector());
    reader.set_reporter(SourceReporter(board, "lhm_wmi"));
    reader.read_cpu_temp();
    const SourceStatus line = line_of(board, "lhm_wmi");
    EXPECT_EQ(line.state, c.expected);
    EXPECT_EQ(line.detail, c.detail);
  }
}

// ---- PresentMon -----------------------------------------------------------------------------

// Output handed out once (then its end), or a child that writes until it is ended.
class ScriptedChild : public platform::ChildProcess {
 public:
  ScriptedChild(std::string output, bool runs_on) : output_(std::move(output)), runs_on_(runs_on) {}
  // The first call copies the whole output at once, so the buffer must have room for it (40 bytes
  // for the header used below). Later calls return 0, the end of output: straight away if runs_on_
  // is false, otherwise once terminate() is called or 1000 waits of 10 ms have passed.
  std::size_t read(std::span<char> buffer) override {
    if (!sent_) {
      sent_ = true;
      std::copy(output_.begin(), output_.end(), buffer.begin());
      return output_.size();
    }
    // A running child: output comes slowly until it is ended (bounded: 10 s).
    for (int i = 0; runs_on_ && !ended_ && i < 1000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return 0;
  }
  std::optional<std::size_t> read_for(std::span<char> buffer, std::chrono::milliseconds) override {
    // The time limit is not kept: for a running child this waits as long as read() does, and it
    // gives a count, never nullopt.
    return read(buffer);
  }
  void terminate() noexcept override { ended_ = true; }
  std::optional<int> wait_for(std::chrono::milliseconds) noexcept override { return 0; }

 private:
  std::string output_;
  bool runs_on_;
  bool sent_ = false;
  // Atomic because terminate() may come from another thread while read() is looping; the loop
  // notices after about one 10 ms wait. sent_ is touched by read() alone.
  std::atomic<bool> ended_{false};
};

struct Folder {
  Folder() {
    static std::atomic<int> counter{0};
    // Process id plus counter keeps the folders apart, both between cases and between test
    // processes running at once.
    path = fs::temp_directory_path() / ("zs-sources-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::create_directories(path);
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

TEST(source_reporting, presentmon_line_for_what_the_child_does) {
  const std::string header = "Application,ProcessID,msBetweenPresents\n";
  struct Case {
    const char* what;
    bool executable_there;
    // Null in the first case, where the missing file has to be noticed before any launch: calling
    // an empty std::function would throw std::bad_function_call.
    std::function<std::unique_ptr<platform::ChildProcess>()> launch;  // may throw
    SourceState expected;
    std::string detail_start;
  };
  const std::vector<Case> cases = {
      {"not beside the program", false, nullptr, SourceState::absent, "PresentMon.exe not found at "},
      {"start refused", true,
       []() -> std::unique_ptr<platform::ChildProcess> {
         throw std::system_error(EACCES, std::generic_category(), "execv(PresentMon.exe)");
       },
       SourceState::failed, "cannot start: execv(PresentMon.exe): Permission denied"},
      {"running", true, [header] { return std::make_unique<ScriptedChild>(header, true); }, SourceState::ok,
       "reading frames"},
      {"exits after its header", true, [header] { return std::make_unique<ScriptedChild>(header, false); },
       SourceState::failed, "output ended"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Folder folder;
    // An empty file will do: the launch function below stands in for starting it.
    if (c.executable_there) std::ofstream(folder.path / "PresentMon.exe") << "";
    SourceBoard board([] { return std::int64_t{7}; });
    std::string out;
    {
      PresentMonReader reader("PresentMon.exe", folder.path, [] { return 1000.0; },
                              [&c](const fs::path&, const std::vector<std::string>&) { return c.launch(); });
      reader.set_reporter(SourceReporter(board, "presentmon"));
      ::testing::internal::CaptureStdout();
      reader.get_latest_processes();
      // What the child does is seen on the reader's thread: wait for the line to settle (at most 10 s).
      for (int i = 0; i < 1000 && line_of(board, "presentmon").detail.rfind(c.detail_start, 0) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      const SourceStatus line = line_of(board, "presentmon");
      EXPECT_EQ(line.state, c.expected);
      EXPECT_EQ(line.detail.rfind(c.detail_start, 0), 0u) << line.detail;
    }  // the reader ends its child and waits for its thread
    // Fetched in every case, as googletest allows one stdout capture at a time; after the block,
    // so the reader's thread can no longer print.
    out = ::testing::internal::GetCapturedStdout();
  }
}

}  // namespace
}  // namespace zs
