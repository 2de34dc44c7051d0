#include "desktop/frame_capture_fix.hpp"

namespace zs::desktop {

void FrameCaptureFix::press() {
  {
    std::lock_guard lock(mutex_);
    if (started_) return;
  }
  if (!denied_()) return;
  // Outside the mutex: the elevation prompt may take the user a while.
  std::optional<std::string> failure = start_();
  std::lock_guard lock(mutex_);
  started_ = !failure;
  failure_ = std::move(failure);
}

Json FrameCaptureFix::record() const {
  bool started = false;
  std::optional<std::string> failure;
  {
    std::lock_guard lock(mutex_);
    started = started_;
    failure = failure_;
  }
  if (!started && !denied_()) return Json();
  Json out = Json::object();
  out["state"] = started ? "sign_out" : "offer";
  for (const std::string_view lang : {"pt", "en"}) {
    Json texts = Json::object();
    if (started) {
      texts["message"] = text_("rights_sign_out", lang);
    } else {
      std::string message = text_("rights_needed", lang);
      if (failure) {
        std::string why = text_("rights_not_started", lang);
        const auto field = why.find("{reason}");
        if (field != std::string::npos) why.replace(field, 8, *failure);
        message += " " + why;
      }
      texts["message"] = message;
      texts["button"] = text_("rights_button", lang);
      texts["retry"] = text_("rights_retry", lang);
    }
    out[std::string(lang)] = texts;
  }
  return out;
}

}  // namespace zs::desktop
