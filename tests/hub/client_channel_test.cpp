/*
 * Checks request_data and set_game_name first against a Fake whose callbacks log their calls, then
 * checks set_game_name against a real CustomNamesSaver. The request tests run the coroutine on a
 * local io_context. The rename tests built on Fake call set_game_name directly and look at the
 * results at once, because the fake store completes before it returns. The fixture at the end puts
 * saver jobs on a worker pool and on a loop that the test thread turns, so its tests call start(),
 * post their work and then run the loop until the acknowledgement arrives.
 */
#include "hub/client_channel.hpp"

#include "json/json.hpp"

#include "support/files.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zs {
namespace {

namespace asio = boost::asio;

// Fake sources that log their calls and can be told to fail at one of them.
struct Fake {
  SharedState state;
  std::optional<MahmSummary> summary;
  double chain_temp = 45.5;
  // nullopt means the clock could not be read; the wire text then carries "freq":0.
  std::optional<double> freq = 3591.734;
  std::vector<ProcessRecord> processes;
  // False makes the store report a plain "not stored" without an error. A text in refusal also
  // means not stored, but attaches an exception.
  bool save_result = true;
  std::string refusal;  // the store refuses with this text
  std::string fail_at;
  std::vector<std::string> calls;
  std::vector<std::string> lines;
  std::vector<std::pair<std::string, std::string>> saved;

  // Logs before it throws, so a failing source still appears in calls.
  void call(const std::string& name) {
    calls.push_back(name);
    if (name == fail_at) throw std::runtime_error(name + " failed");
  }

  // The lambdas keep a pointer to this Fake, so it must outlive the returned deps. They read its
  // fields when called, so a test may still change them after deps().
  ClientChannelDeps deps() {
    ClientChannelDeps d(state);
    d.sensors.read_all_stats = [this] { call("mahm"); return summary; };
    d.sensors.cpu_load = [this] { call("load"); return 12.5; };
    // The log entry and a possible throw come when the coroutine is awaited, not when it is
    // created. Its body reaches the Fake through the lambda object, so the deps must stay alive
    // until it ends.
    d.sensors.get_cpu_temp = [this]() -> asio::awaitable<double> {
      call("chain");
      co_return chain_temp;
    };
    d.sensors.cpu_freq_mhz = [this] { call("freq"); return freq; };
    d.sensors.memory = [this] {
      call("memory");
      // 2^33 and 2^34 bytes become 8.0 and 16.0 on the wire. The percentage is 41.2 rather than
      // the 50 these sizes would give, which shows that it is passed on and not computed.
      return SensorMemory{41.2, std::uint64_t{1} << 33, std::uint64_t{1} << 34};
    };
    d.sensors.get_gpu_stats = [this] {
      call("gpus");
      return std::vector<Json>{Json::parse(R"({"id":"0","temperature":55.0})")};
    };
    d.sensors.host_name = [this] { call("host"); return std::string("rig"); };
    d.sensors.os = [this] { call("os"); return std::string("Windows 10"); };
    d.latest_processes = [this] { call("processes"); return processes; };
    // Not logged through call(), so it is missing from the expected call order.
    d.afterburner_status = [] { return std::string("ok"); };
    d.save_custom_name = [this](std::string executable, std::string name,
                                std::function<void(CustomNameOutcome)> done) {
      // A failure here throws out of the store call itself: nothing is recorded in saved and done
      // is not called.
      call("save");
      saved.emplace_back(executable, name);
      CustomNameOutcome outcome;
      outcome.stored = save_result && refusal.empty();
      // A refusal is not thrown but travels inside the outcome, so set_game_name meets it in its
      // completion.
      if (!refusal.empty()) outcome.error = std::make_exception_ptr(CustomNameRefused(refusal));
      // Runs the completion before the save call returns, which lets tests check their counters
      // without a loop.
      done(std::move(outcome));
    };
    d.console = [this](std::string_view line) { lines.emplace_back(line); };
    return d;
  }
};

// Runs request_data to its end and returns what it sent.
std::vector<Json> run_request(Fake& fake, bool send_fails = false) {
  asio::io_context io;
  // Kept in a named local because the coroutine uses these callbacks while the loop runs below.
  auto deps = fake.deps();
  std::vector<Json> sent;
  auto done = asio::co_spawn(io, request_data(deps, [&](const Json& s) {
    if (send_fails) throw std::runtime_error("session closed");
    sent.push_back(s);
  }), asio::use_future);
  // Returns as soon as the coroutine has finished and the loop is out of work; 10 s is only the
  // upper bound.
  io.run_for(std::chrono::seconds(10));
  // Rethrows whatever escaped the coroutine, so the failure tests also prove that request_data
  // handles its errors itself.
  done.get();
  return sent;
}

TEST(request_data, sources_in_order_and_exact_wire_text) {
  Fake fake;
  fake.state.connected_clients = {"a", "b"};
  // The expected text takes fps 90, the game and the executable from the second record, and
  // game_id is that name in lower case.
  fake.processes = {{1, "Launcher", 30, 1000, 1, "Launcher.exe"},
                    {2, "Cyberpunk 2077", 90, 1000, 1, "Cyberpunk2077.exe"}};
  const auto sent = run_request(fake);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"load", "mahm", "chain", "freq", "memory", "gpus",
                                                  "processes", "host", "os"}));
  // Comparing the whole text also pins the key order and the number format, such as 8.0 keeping
  // its decimal.
  EXPECT_EQ(json::to_wire(sent[0]),
            R"({"cpu":{"load":12.5,"temp":45.5,"freq":3591.734},)"
            R"("ram":{"percent":41.2,"used_gb":8.0,"total_gb":16.0},)"
            R"("gpus":[{"id":"0","temperature":55.0}],)"
            R"("fps":90,"fps_smoothing":true,"rtss_connected":true,)"
            R"("game":"Cyberpunk 2077","game_id":"cyberpunk 2077","afterburner_status":"ok",)"
            R"("system":{"hostname":"rig","os":"Windows 10"},"client_count":2,)"
            R"("game_executable":"Cyberpunk2077.exe"})");
  EXPECT_TRUE(fake.lines.empty());
  EXPECT_EQ(fake.state.stats().game, "");  // the status record is the loop's alone
}

TEST(request_data, temperature_and_clock_sources) {
  struct Case {
    const char* label;
    std::optional<MahmSummary> summary;
    bool mahm_fails;
    double chain_temp;
    std::optional<double> freq;
    const char* cpu;
    // Whether the temperature chain should be called: it is needed only when the summary gives no
    // usable temperature.
    bool chain_asked;
  };
  MahmSummary hot;
  hot.cpu_temp = 61.0;
  hot.cpu_clock = 4500.0;  // the summary's clock is not used here
  hot.cpu_power = 80.0;
  // A summary temperature of 0.0 counts as no reading, so the chain's 45.5 is expected in its
  // place.
  MahmSummary cold;
  cold.cpu_temp = 0.0;
  // With hot, 61.0 wins and the chain stays unused, while freq is 3591.734 and not the summary's
  // 4500.0. In the last row the chain gives 0.0 as well, and the wire then shows a plain 0.
  const std::vector<Case> cases{
      {"summary temperature", hot, false, 45.5, 3591.734, R"({"load":12.5,"temp":61.0,"freq":3591.734})", false},
      {"summary temperature zero", cold, false, 45.5, 3600.0, R"({"load":12.5,"temp":45.5,"freq":3600.0})", true},
      {"no summary", std::nullopt, false, 45.5, std::nullopt, R"({"load":12.5,"temp":45.5,"freq":0})", true},
      {"summary read fails", hot, true, 45.5, 3591.734, R"({"load":12.5,"temp":45.5,"freq":3591.734})", true},
      {"no source has one", std::nullopt, false, 0.0, 3591.734, R"({"load":12.5,"temp":0,"freq":3591.734})", true},
  };
  for (const auto& c : cases) {
    Fake fake;
    fake.summary = c.summary;
    // A failing summary read is not fatal: the request goes on with the chain and writes no
    // console line.
    if (c.mahm_fails) fake.fail_at = "mahm";
    fake.chain_temp = c.chain_temp;
    fake.freq = c.freq;
    const auto sent = run_request(fake);
    ASSERT_EQ(sent.size(), 1u) << c.label;
    EXPECT_EQ(json::to_wire(sent[0]["cpu"]), c.cpu) << c.label;
    EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "chain"), c.chain_asked ? 1 : 0) << c.label;
    EXPECT_TRUE(fake.lines.empty()) << c.label;
  }
}

TEST(request_data, empty_process_list) {
  Fake fake;
  const auto sent = run_request(fake);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["fps"], 0);
  // Without any process record the connection counts as down; the first test, with two records,
  // expects true.
  EXPECT_EQ(sent[0]["rtss_connected"], false);
  EXPECT_EQ(sent[0]["game"], "");
  EXPECT_EQ(sent[0]["game_id"], "");
}

TEST(request_data, failure_writes_message_and_sends_nothing) {
  // "mahm" is left out of this list because its failure falls back to the chain instead of ending
  // the request.
  for (const std::string step : {"load", "chain", "freq", "memory", "gpus", "processes", "host", "os"}) {
    Fake fake;
    fake.fail_at = step;
    // One failed source cancels the whole message; no partial record goes out.
    EXPECT_TRUE(run_request(fake).empty()) << step;
    EXPECT_EQ(fake.lines, std::vector<std::string>{"Error sending initial data: " + step + " failed"});
  }
  Fake fake;
  // Here all sources succeed and the sender throws, which has to end in the same kind of console
  // line.
  EXPECT_TRUE(run_request(fake, /*send_fails=*/true).empty());
  EXPECT_EQ(fake.lines, std::vector<std::string>{"Error sending initial data: session closed"});
}

TEST(set_game_name, payload_validation) {
  struct Case {
    const char* args;
    bool saved;
    const char* message;  // "" for none
  };
  // Key order and extra keys do not matter. A missing, null or empty value drops the rename
  // silently, and that is decided before the types: executable 5 with an empty name is quiet,
  // while 5 with "My Game" is reported.
  const std::vector<Case> cases{
      {R"([{"executable":"Game.EXE","name":"My Game"}])", true, ""},
      {R"([{"name":"My Game","executable":"game.exe","extra":1}])", true, ""},
      {R"([{"executable":"game.exe","name":""}])", false, ""},
      {R"([{"executable":"","name":"My Game"}])", false, ""},
      {R"([{"name":"My Game"}])", false, ""},
      {R"([{"executable":"game.exe"}])", false, ""},
      {R"([{"executable":null,"name":"My Game"}])", false, ""},
      {R"([{"executable":5,"name":""}])", false, ""},
      {R"([{"executable":5,"name":"My Game"}])", false, "Error setting game name: executable is not a string"},
      {R"([{"executable":"game.exe","name":7}])", false, "Error setting game name: name is not a string"},
      {R"(["game.exe"])", false, "Error setting game name: the payload is not an object"},
      {R"([[1,2]])", false, "Error setting game name: the payload is not an object"},
      {R"([])", false, "Error setting game name: the payload is not an object"},
  };
  for (const auto& c : cases) {
    Fake fake;
    auto deps = fake.deps();
    std::vector<Json> sent;
    int finished = 0;
    set_game_name(deps, Json::parse(c.args), [&](const Json& p) { sent.push_back(p); }, [&] { ++finished; });
    // The finish callback runs exactly once for each payload, including those that are dropped or
    // reported.
    EXPECT_EQ(finished, 1) << c.args;
    EXPECT_EQ(fake.saved.size(), c.saved ? 1u : 0u) << c.args;
    EXPECT_EQ(sent.size(), c.saved ? 1u : 0u) << c.args;
    EXPECT_EQ(fake.lines, std::string(c.message).empty() ? std::vector<std::string>{}
                                                         : std::vector<std::string>{c.message})
        << c.args;
  }
}

TEST(set_game_name, update_carries_values_as_received) {
  Fake fake;
  auto deps = fake.deps();
  std::vector<Json> sent;
  // The finish callback is optional and left out here.
  set_game_name(deps, Json::parse(R"([{"name":"Mein Spiel","executable":"MyGame.Exe"}])"),
                [&](const Json& p) { sent.push_back(p); });
  ASSERT_EQ(fake.saved.size(), 1u);
  // The store gets the executable with its letter case as received, and so does the announcement
  // below.
  EXPECT_EQ(fake.saved[0], (std::pair<std::string, std::string>{"MyGame.Exe", "Mein Spiel"}));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(json::to_wire(sent[0]), R"({"executable":"MyGame.Exe","name":"Mein Spiel"})");
}

TEST(set_game_name, store_refusal_failure_and_send_failure) {
  const Json args = Json::parse(R"([{"executable":"game.exe","name":"My Game"}])");
  {
    Fake fake;
    fake.save_result = false;  // the store writes its own message
    auto deps = fake.deps();
    int sent = 0;
    set_game_name(deps, args, [&](const Json&) { ++sent; });
    EXPECT_EQ(sent, 0);
    EXPECT_TRUE(fake.lines.empty());
  }
  {
    Fake fake;
    // The store call itself throws, unlike the refusals further down, which arrive through the
    // outcome.
    fake.fail_at = "save";
    auto deps = fake.deps();
    int sent = 0;
    set_game_name(deps, args, [&](const Json&) { ++sent; });
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(fake.lines, std::vector<std::string>{"Error setting game name: save failed"});
  }
  {
    Fake fake;
    auto deps = fake.deps();
    // The fake store has already accepted the name when this throws from inside its completion;
    // the error still has to end as a console line.
    set_game_name(deps, args, [](const Json&) { throw std::runtime_error("queue full"); });
    EXPECT_EQ(fake.lines, std::vector<std::string>{"Error setting game name: queue full"});
  }
  // The texts are handed to the fake, so this checks that a refusal is passed on with the prefix,
  // not the limits the texts mention.
  for (const char* refusal : {"name is longer than 256 characters", "at most 10000 custom names can be stored"}) {
    Fake fake;
    fake.refusal = refusal;
    auto deps = fake.deps();
    int sent = 0;
    int finished = 0;
    set_game_name(deps, args, [&](const Json&) { ++sent; }, [&] { ++finished; });
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(fake.lines, std::vector<std::string>{std::string("Error setting game name: ") + refusal});
  }
}

TEST(set_game_name, renames_past_the_limits_are_dropped_without_a_message) {
  const Json args = Json::parse(R"([{"executable":"game.exe","name":"My Game"}])");
  const Json empty = Json::parse(R"([{"executable":"game.exe","name":""}])");
  Fake fake;
  auto deps = fake.deps();
  std::vector<std::string> reports;
  // The limiter gets a report sink of its own, which keeps its message apart from the console
  // lines in fake.lines.
  deps.rename_limits = std::make_shared<RenameLimits>(RENAMES_PER_SESSION, RENAMES_PER_ADDRESS,
                                                      [&](std::string_view line) { reports.emplace_back(line); });
  auto now = RenameLimits::Clock::time_point(std::chrono::hours(1));
  // Reads the local by reference, so time stands still until the test moves it and no token
  // returns meanwhile.
  deps.now = [&] { return now; };
  int sent = 0;
  int finished = 0;
  const auto rename = [&](const Json& a, const char* session, const char* address) {
    set_game_name(deps, a, [&](const Json&) { ++sent; }, [&] { ++finished; }, RenameOrigin{session, address});
  };
  for (int i = 0; i < 30; ++i) rename(args, "s1", "192.168.1.7");
  EXPECT_EQ(fake.saved.size(), 10u);  // a session's burst
  EXPECT_EQ(sent, 10);
  EXPECT_EQ(finished, 30);            // every event ends
  EXPECT_TRUE(fake.lines.empty());    // no line per dropped rename
  EXPECT_EQ(reports.size(), 1u);      // one for the log
  // What does nothing anyway takes no token: the other session of the address still has ten.
  for (int i = 0; i < 5; ++i) rename(empty, "s2", "192.168.1.7");
  for (int i = 0; i < 30; ++i) rename(args, "s2", "192.168.1.7");
  // 10 from s1 plus 10 from s2. Had the five empty renames taken tokens, s2 would have had five
  // left and the total would be 15.
  EXPECT_EQ(fake.saved.size(), 20u);
  // Another address is untouched; later, the first session may rename again.
  for (int i = 0; i < 3; ++i) rename(args, "s3", "192.168.1.8");
  EXPECT_EQ(fake.saved.size(), 23u);
  // 200 ms are enough to give s1 at least one token back, which the next rename uses: 23 + 1 = 24.
  now += std::chrono::milliseconds(200);
  rename(args, "s1", "192.168.1.7");
  EXPECT_EQ(fake.saved.size(), 24u);
  // 30 for s1, 5 empty and 30 full ones for s2, 3 for s3 and the late one: 69 events, each
  // finished once.
  EXPECT_EQ(finished, 30 + 35 + 3 + 1);
}

// The real store in a folder of its own, writing on a worker pool beside a loop.
class set_game_name_store : public test::TempFolderTest {
 protected:
  set_game_name_store() : TempFolderTest("zs_set_game_name_") {}

  // Must run before a test posts a rename, since it creates the saver and connects deps_ to it.
  void start(CustomNamesFileWriter write = {}) {
    // The first executor posts to the pool, the second back to the loop. The tests' counters have
    // no lock and rely on completions arriving through the second.
    saver_ = std::make_unique<CustomNamesSaver>(
        [this](std::function<void()> job) { asio::post(workers_, std::move(job)); },
        [this](std::function<void()> job) { asio::post(loop_, std::move(job)); }, table_,
        root_ / "custom_game_names.json", std::move(write));
    deps_.save_custom_name = [this](std::string e, std::string n, std::function<void(CustomNameOutcome)> done) {
      saver_->save(std::move(e), std::move(n), std::move(done));
    };
    deps_.console = [this](std::string_view line) { lines_.emplace_back(line); };
  }
  void TearDown() override {
    // Waits for the pool's remaining jobs before the base class tears down, so no write is still
    // under way in the folder.
    workers_.join();
    TempFolderTest::TearDown();
  }

  // Runs the loop until `until` holds or 10 s have passed.
  template <typename Until>
  void run(Until until) {
    // The loop is turned in slices of 50 ms at most, so the condition and the deadline are checked
    // again even when no handler arrives.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!until() && std::chrono::steady_clock::now() < deadline) loop_.run_one_for(std::chrono::milliseconds(50));
  }

  asio::io_context loop_;
  // Keeps the loop from stopping when it has no handler while a write is still on the pool. A
  // stopped io_context would return at once from each later run call.
  asio::executor_work_guard<asio::io_context::executor_type> busy_ = asio::make_work_guard(loop_);
  asio::thread_pool workers_{2};
  GameNameTable table_;
  SharedState state_;
  ClientChannelDeps deps_{state_};
  // Declared after the loop, the pool and the table it works with, so it is destroyed before them.
  std::unique_ptr<CustomNamesSaver> saver_;
  std::vector<std::string> lines_;
};

TEST_F(set_game_name_store, flood_is_all_stored_announced_and_acknowledged) {
  constexpr int kEvents = 1'000;
  start();
  std::vector<std::string> order;  // "sent <i>" and "ack <i>" as they happen
  int acks = 0;
  // A single handler issues all the events, so no completion can run on the loop until the last
  // one is queued.
  asio::post(loop_, [&] {
    for (int i = 0; i < kEvents; ++i) {
      const Json args = Json::array({Json{{"executable", "Game" + std::to_string(i) + ".exe"}, {"name", "N"}}});
      // The finish callback copies i because it runs after this iteration is over; the other
      // captures outlive the run.
      set_game_name(
          deps_, args, [&order](const Json& p) { order.push_back("sent " + p.at("executable").get<std::string>()); },
          [&, i] {
            order.push_back("ack Game" + std::to_string(i) + ".exe");
            ++acks;
          });
    }
  });
  run([&] { return acks == kEvents; });
  ASSERT_EQ(acks, kEvents);
  ASSERT_EQ(order.size(), 2u * kEvents);
  for (int i = 0; i < kEvents; ++i) {
    // Each announcement goes out before its own acknowledgement, in the order of the events.
    EXPECT_EQ(order[2 * i], "sent Game" + std::to_string(i) + ".exe");
    EXPECT_EQ(order[2 * i + 1], "ack Game" + std::to_string(i) + ".exe");
  }
  // Read right after the last acknowledgement, so an acknowledged name must already be in the
  // file.
  const auto stored = load_custom_names(root_ / "custom_game_names.json");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), static_cast<std::size_t>(kEvents));
  EXPECT_TRUE(lines_.empty());
}

TEST_F(set_game_name_store, slow_write_leaves_the_loop_free) {
  std::mutex gate;
  std::unique_lock held(gate);  // the write waits until the loop has shown it runs meanwhile
  start([&](const std::filesystem::path& f, std::string_view bytes) {
    std::lock_guard wait(gate);
    return platform::write_regular_file(f, bytes);
  });
  int sent = 0;
  bool acked = false;
  bool loop_ran_during_write = false;
  // Lives outside the handler because its wait is still pending when the handler returns;
  // destroying it there would cancel the wait.
  asio::steady_timer tick(loop_);
  asio::post(loop_, [&] {
    set_game_name(deps_, Json::parse(R"([{"executable":"a.exe","name":"A"}])"), [&](const Json&) { ++sent; },
                  [&] { acked = true; });
    tick.expires_after(std::chrono::milliseconds(20));
    tick.async_wait([&](const boost::system::error_code&) {
      // The gate is still held at this point, so the write cannot have ended, and neither
      // announcement nor acknowledgement may have happened.
      loop_ran_during_write = !acked && sent == 0;
      // Handlers run on the test thread, the same one that locked the gate, as a mutex must be
      // unlocked by its owner.
      held.unlock();
    });
  });
  run([&] { return acked; });
  EXPECT_TRUE(loop_ran_during_write);
  EXPECT_TRUE(acked);
  EXPECT_EQ(sent, 1);
}

TEST_F(set_game_name_store, full_disk_is_reported_with_file_and_reason) {
  // Stands in for the disk write and fails each time, naming "write" as the step that failed.
  start([](const std::filesystem::path&, std::string_view) {
    return platform::FileWrite{std::make_error_code(std::errc::no_space_on_device), "write"};
  });
  int sent = 0;
  bool acked = false;
  ::testing::internal::CaptureStdout();
  asio::post(loop_, [&] {
    set_game_name(deps_, Json::parse(R"([{"executable":"a.exe","name":"A"}])"), [&](const Json&) { ++sent; },
                  [&] { acked = true; });
  });
  run([&] { return acked; });
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(acked);
  // A failed save is acknowledged but not announced.
  EXPECT_EQ(sent, 0);
  // The message names the .tmp file, as that is the path the saver hands to the writer.
  EXPECT_EQ(out, "Error saving custom name: cannot write " + (root_ / "custom_game_names.json.tmp").string() +
                     ": No space left on device\n");
  EXPECT_TRUE(lines_.empty());  // the store's own message only
}

}  // namespace
}  // namespace zs
