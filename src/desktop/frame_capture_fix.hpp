// The panel's one-time fix for frame capture refused for want of rights (Windows): while the
// frame-rate source says "access denied", the panel shows why and a button; the button starts
// the program elevated to add the user to the group that may capture frames, after which the
// panel says a sign-out is needed. Systems without the fix have no such object, and the panel
// no such button.
#pragma once

#include "json/json.hpp"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zs::desktop {

class FrameCaptureFix {
 public:
  // Starts the elevated instance: none when started, else what went wrong.
  using Start = std::function<std::optional<std::string>()>;
  // True while frame capture is refused for want of rights.
  using Denied = std::function<bool()>;
  // A catalogue text in a language ("pt" or "en").
  using Text = std::function<std::string(std::string_view key, std::string_view lang)>;
  // Asks the frame-rate source to try again at once.
  using Retry = std::function<void()>;

  FrameCaptureFix(Start start, Denied denied, Retry retry, Text text)
      : start_(std::move(start)), denied_(std::move(denied)), retry_(std::move(retry)), text_(std::move(text)) {}

  // The button: starts the elevated instance once it is offered; a press while nothing is
  // offered, or after a start, does nothing.
  void press();
  // The "try again" button: the source tries again now instead of within a minute.
  void retry() { retry_(); }

  // For the panel's data record: null when there is nothing to show; otherwise
  // {"state": "offer" | "sign_out", "pt": {"message", "button", "retry"}, "en": {...}}
  // ("button" and "retry" only with "offer").
  Json record() const;

 private:
  Start start_;
  Denied denied_;
  Retry retry_;
  Text text_;
  mutable std::mutex mutex_;
  bool started_ = false;
  std::optional<std::string> failure_;  // why the last press did not start it
};

}  // namespace zs::desktop
