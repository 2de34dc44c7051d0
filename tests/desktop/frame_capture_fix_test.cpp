/*
 * Follows FrameCaptureFix through the record it gives the panel: null while capture is not denied,
 * an offer once it is, and a sign-out note after a start that worked. The tests steer it through
 * its callbacks and count the calls. The later tests check where the record sits in the panel data
 * and that the bridge calls of WebviewApi reach the fix.
 */
#include "desktop/frame_capture_fix.hpp"

#include "desktop/fakes.hpp"
#include "desktop/panel_records.hpp"
#include "desktop/webview_api.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace zs::desktop {
namespace {

using namespace std::chrono_literals;

// Gives language and key back as the text, so a record shows where each message came from, such as
// "pt:rights_needed".
std::string text(std::string_view key, std::string_view lang) { return std::string(lang) + ":" + std::string(key); }

// The counters are atomic because a press through the bridge runs the start callback on another
// thread. start_answer is a plain optional, so it must be set before the press that reads it.
struct Rig {
  std::atomic<bool> denied{false};
  std::atomic<int> starts{0};
  std::atomic<int> retries{0};
  // Empty means the start worked; a text is the reason it did not.
  std::optional<std::string> start_answer;
  std::shared_ptr<FrameCaptureFix> fix = std::make_shared<FrameCaptureFix>(
      [this] {
        ++starts;
        return start_answer;
      },
      [this] { return denied.load(); }, [this] { ++retries; }, text);
};

TEST(frame_capture_fix, nothing_shown_until_denied_then_an_offer_then_the_sign_out) {
  Rig r;
  EXPECT_TRUE(r.fix->record().is_null());
  r.fix->press();  // nothing offered: nothing started
  EXPECT_EQ(r.starts, 0);
  r.denied = true;
  EXPECT_EQ(r.fix->record().dump(),
            R"({"state":"offer","pt":{"message":"pt:rights_needed","button":"pt:rights_button","retry":"pt:rights_retry"},)"
            R"("en":{"message":"en:rights_needed","button":"en:rights_button","retry":"en:rights_retry"}})");
  // A retry runs only the retry callback; it neither starts the fix nor takes the offer away.
  r.fix->retry();
  EXPECT_EQ(r.retries, 1);
  EXPECT_EQ(r.starts, 0);

  r.start_answer = "cancelled";  // the user said no at the prompt: offered again, with why
  r.fix->press();
  EXPECT_EQ(r.starts, 1);
  EXPECT_EQ(r.fix->record()["state"], "offer");
  EXPECT_EQ(r.fix->record()["en"]["message"], "en:rights_needed en:rights_not_started");

  r.start_answer.reset();
  r.fix->press();
  EXPECT_EQ(r.starts, 2);
  const Json done = r.fix->record();
  EXPECT_EQ(done.dump(), R"({"state":"sign_out","pt":{"message":"pt:rights_sign_out"},"en":{"message":"en:rights_sign_out"}})");
  r.fix->press();  // once started, never again
  EXPECT_EQ(r.starts, 2);
  r.denied = false;  // the sign-out note stays for the rest of the run
  EXPECT_EQ(r.fix->record(), done);
}

TEST(frame_capture_fix, the_reason_fills_the_catalogue_field) {
  FrameCaptureFix fix([] { return std::optional<std::string>("ShellExecuteExW: x"); }, [] { return true; }, [] {},
                      [](std::string_view key, std::string_view) {
                        // Only this text has a {reason} field. The message is the offer text, a
                        // space, then this text with the start callback's answer filled in.
                        return key == "rights_not_started" ? std::string("not given: {reason}.") : std::string(key);
                      });
  fix.press();
  EXPECT_EQ(fix.record()["pt"]["message"], "rights_needed not given: ShellExecuteExW: x.");
}

TEST(frame_capture_fix, panel_data_carries_it_last_and_only_when_there_is_one) {
  const Json none = panel_data("1.2.3.4", "QR", 0, "");
  EXPECT_FALSE(none.contains("frame_capture"));
  // The two null values before the last argument add no members, so frame_capture follows game
  // directly.
  const Json with = panel_data("1.2.3.4", "QR", 0, "", Json(), Json(), Json{{"state", "offer"}});
  EXPECT_EQ(with.dump(), R"({"ip":"1.2.3.4","qr_base64":"QR","clients":0,"game":"","frame_capture":{"state":"offer"}})");
}

TEST(frame_capture_fix, bridge_calls_reach_the_fix_and_do_nothing_without_one) {
  testing::Harness h;
  auto deps = h.deps();
  {
    WebviewApi api(deps);  // no fix on this system
    api.call("grant_frame_capture", Json::array());
    api.call("retry_frame_capture", Json::array());
    EXPECT_TRUE(h.events.empty());
  }
  Rig r;
  r.denied = true;
  deps.frame_capture = r.fix;
  WebviewApi api(deps);
  api.call("retry_frame_capture", Json::array());
  EXPECT_EQ(r.retries, 1);
  api.call("grant_frame_capture", Json::array());
  // Waits at most 500 x 10 ms, about 5 seconds, and stops as soon as the count moves. The retry
  // above needs no wait, as it is done when the call returns.
  for (int i = 0; i < 500 && r.starts == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(r.starts, 1);  // on a thread of its own
  // A second wait is needed because starts goes up inside the callback, before the fix has its
  // answer and can change the record.
  for (int i = 0; i < 500 && r.fix->record()["state"] != "sign_out"; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(r.fix->record()["state"], "sign_out");
}

}  // namespace
}  // namespace zs::desktop
