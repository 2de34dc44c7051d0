// The Origin rules: the first line of the input is an Origin header's value, the second a Host
// header's, the others entries of allowed_origins. Whatever they hold, the verdict is one of the
// five; a normal form is its own normal form and gets the verdict of the text it came from; what
// has no normal form is refused; a listed verdict names an entry of the normalised list; and the
// normal form never carries a byte a browser would not send.
#include "fuzz_support.hpp"

#include "web/origin_policy.hpp"

#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = zs::fuzz::as_text(data, size);
  std::vector<std::string> lines;
  while (lines.size() < 64) {
    const auto nl = input.find('\n');
    lines.emplace_back(input.substr(0, nl));
    if (nl == std::string_view::npos) break;
    input.remove_prefix(nl + 1);
  }
  const std::string origin = lines[0];
  const std::string host = lines.size() > 1 ? lines[1] : std::string();
  const std::vector<std::string> allowed(lines.size() > 2 ? lines.begin() + 2 : lines.end(), lines.end());

  using zs::web::OriginVerdict;
  const zs::web::OriginPolicy policy(allowed);
  ZS_FUZZ_CHECK(policy.listed().size() + policy.ignored().size() <= allowed.size());
  const OriginVerdict verdict = zs::web::classify_origin(origin, host, allowed);
  ZS_FUZZ_CHECK(policy.classify(origin, host) == verdict);
  ZS_FUZZ_CHECK(zs::web::classify_origin(std::nullopt, host, allowed) == OriginVerdict::absent);

  const auto normal = zs::web::normalize_origin(origin);
  if (normal) {
    ZS_FUZZ_CHECK(zs::web::normalize_origin(*normal) == normal);
    ZS_FUZZ_CHECK(zs::web::classify_origin(*normal, host, allowed) == verdict);
    for (const char c : *normal) {
      const bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                         std::string_view("+-._:/[]").find(c) != std::string_view::npos;
      ZS_FUZZ_CHECK(plain);
    }
    if (verdict == OriginVerdict::listed) {
      bool found = false;
      for (const auto& entry : policy.listed()) found = found || entry == *normal;
      ZS_FUZZ_CHECK(found);
    }
  } else if (verdict != OriginVerdict::absent) {
    ZS_FUZZ_CHECK(verdict == OriginVerdict::refused);
  }
  return 0;
}
