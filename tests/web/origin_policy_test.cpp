/*
 * Checks how a request's Origin header is judged against its Host header, the address rules and a
 * configured list. Each row of the large table goes through classify_origin with the raw list and
 * through an OriginPolicy built from the same list, and both must agree. The second test looks at
 * the normalisation underneath: which list entries survive, in what form, and which are reported
 * as ignored. Comparison works on normalised origins, so a change to normalize_origin can shift
 * verdicts in the first test as well.
 */
#include "web/origin_policy.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zs::web {
namespace {

using V = OriginVerdict;

// Mixes usable entries with two that cannot be origins. The second entry shows that the list
// forgives capitals and a trailing slash, and the last that an IPv6 address is shortened before it
// is compared: FD00::0:1 becomes fd00::1.
const std::vector<std::string> kAllowed = {"https://my-dashboard.example", "http://Friends.Example:8080/",
                                           "not an origin", "null", "http://[FD00::0:1]:9000"};

// The verdicts are absent, own, local, listed and refused. The rows come in groups, and accepted
// forms sit beside near misses that must be refused, so loosening a rule shows up here.
TEST(origin_policy, classifies_origins_against_host_and_list) {
  struct Case {
    const char* origin;  // nullptr: no Origin header
    const char* host;
    V verdict;
  };
  const Case cases[] = {
      // Not a browser's request, or the server's own page.
      {nullptr, "192.168.1.20:8000", V::absent},
      {"", "192.168.1.20:8000", V::absent},
      {"http://gamer-pc.fritz.box:8000", "gamer-pc.fritz.box:8000", V::own},
      {"http://GAMER-PC.fritz.box:8000", "gamer-pc.FRITZ.box:8000", V::own},
      {"http://gamer-pc.fritz.box", "gamer-pc.fritz.box:80", V::own},
      {"http://gamer-pc.fritz.box:80", "gamer-pc.fritz.box", V::own},
      {"https://gamer-pc.fritz.box", "gamer-pc.fritz.box", V::own},
      {"http://gamer-pc.fritz.box:8001", "gamer-pc.fritz.box:8000", V::refused},
      {"http://gamer-pc.fritz.box", "gamer-pc.fritz.box:8000", V::refused},
      {"https://gamer-pc.fritz.box", "gamer-pc.fritz.box:80", V::refused},
      {"http://evil.com:8000", "", V::refused},
      {"http://evil.com:8000", "gamer-pc.fritz.box:8000", V::refused},
      {"http://evil.com", "gamer-pc.fritz.box:8000@evil.com", V::refused},
      {"http://[2001:db8::7]:8000", "[2001:db8:0::7]:8000", V::own},
      // Loopback.
      {"http://127.0.0.1:5173", "192.168.1.20:8000", V::local},
      {"http://127.0.0.5", "192.168.1.20:8000", V::local},
      {"http://127.255.255.254:1", "x", V::local},
      {"http://localhost:3000", "x", V::local},
      {"http://LOCALHOST:3000", "x", V::local},
      {"http://localhost.:3000", "x", V::local},
      {"http://dev.localhost", "x", V::local},
      {"http://[::1]:8000", "x", V::local},
      {"http://[0:0:0:0:0:0:0:1]", "x", V::local},
      {"http://[::ffff:7f00:1]", "x", V::local},
      {"http://[::ffff:127.0.0.1]", "x", V::local},
      {"http://::1", "x", V::refused},
      {"http://[::1", "x", V::refused},
      {"http://localhostx", "x", V::refused},
      {"http://localhost.evil.com", "x", V::refused},
      {"http://evil-localhost", "x", V::refused},
      // Private and link-local addresses.
      {"http://10.0.0.1", "x", V::local},
      {"http://10.255.255.255:8080", "x", V::local},
      {"http://172.16.0.1", "x", V::local},
      {"http://172.31.255.255", "x", V::local},
      {"http://172.15.255.255", "x", V::refused},
      {"http://172.32.0.1", "x", V::refused},
      {"http://192.168.1.20:8000", "x", V::local},
      {"http://192.169.0.1", "x", V::refused},
      {"http://169.254.10.10", "x", V::local},
      {"http://100.64.0.1", "x", V::refused},  // carrier-grade NAT: shared with strangers
      {"http://0.0.0.0", "x", V::refused},
      {"http://8.8.8.8", "x", V::refused},
      {"http://11.0.0.1", "x", V::refused},
      {"http://[fd12:3456::1]:8000", "x", V::local},
      {"http://[FC00::1]", "x", V::local},
      {"http://[fe80::1]", "x", V::local},
      {"http://[febf::1]", "x", V::local},
      {"http://[fec0::1]", "x", V::refused},
      {"http://[::ffff:c0a8:114]", "x", V::local},  // 192.168.1.20
      {"http://[::ffff:808:808]", "x", V::refused},
      {"http://[2001:db8::1]", "x", V::refused},
      {"http://[::]", "x", V::refused},
      {"http://[fe80::1%25eth0]", "x", V::refused},
      // IPv4 literals a browser would not write, and names that only look like one.
      {"http://127.1", "x", V::refused},
      {"http://0x7f.0.0.1", "x", V::refused},
      {"http://2130706433", "x", V::refused},
      {"http://010.0.0.1", "x", V::refused},
      {"http://10.0.0.256", "x", V::refused},
      {"http://10.0.0.1.", "x", V::local},  // the URL standard drops the dot
      {"http://evil.10", "x", V::refused},
      {"http://10.0.0.1.evil.com", "x", V::refused},
      // mDNS names.
      {"http://other-pc.local:8000", "x", V::local},
      {"http://Other-PC.LOCAL", "x", V::local},
      {"http://other-pc.local.", "x", V::local},
      {"http://xn--bcher-kva.local", "x", V::local},
      {"https://other-pc.local", "x", V::local},
      {"http://local", "x", V::refused},
      {"http://.local", "x", V::refused},
      {"http://evil.local.com", "x", V::refused},
      {"http://evillocal", "x", V::refused},
      // Other schemes: installed software, such as an app's web view; the same host rules.
      {"capacitor://localhost", "x", V::local},
      {"ionic://localhost", "x", V::local},
      {"app://192.168.1.20", "x", V::local},
      {"chrome-extension://abcdefghijklmnopabcdefghijklmnop", "x", V::refused},
      {"moz-extension://0c5a4f3e-7d8b-4b2a-9f1e-2d3c4b5a6f70", "x", V::refused},
      // Tricks: user info, fragments, paths, escapes, non-ASCII hosts.
      {"http://10.0.0.1@evil.com", "x", V::refused},
      {"http://evil.com@10.0.0.1", "x", V::refused},
      {"http://evil.com#.local", "x", V::refused},
      {"http://evil.com?.local", "x", V::refused},
      {"http://evil.com/.local", "x", V::refused},
      {"http://evil.com\\.local", "x", V::refused},
      {"http://evil%2elocal", "x", V::refused},
      {"http://evil.com .local", "x", V::refused},
      {"http://b\xC3\xBC" "cher.local", "x", V::refused},
      {"http://xn--bcher-kva.example", "x", V::refused},
      {"http://other-pc.local:", "x", V::refused},
      {"http://other-pc.local:65536", "x", V::refused},
      {"http://other-pc.local:80a", "x", V::refused},
      {"http://other-pc.local:80:80", "x", V::refused},
      {"http://other..pc.local", "x", V::refused},
      // Opaque and malformed origins.
      {"null", "x", V::refused},
      {"NULL", "x", V::refused},
      {"10.0.0.1", "x", V::refused},
      {"other-pc.local", "x", V::refused},
      {"//10.0.0.1", "x", V::refused},
      {"http:10.0.0.1", "x", V::refused},
      {"http://", "x", V::refused},
      {"file://", "x", V::refused},
      {"1http://10.0.0.1", "x", V::refused},
      // The list: exact origins, normalised on both sides.
      {"https://my-dashboard.example", "x", V::listed},
      {"https://MY-DASHBOARD.example:443", "x", V::listed},
      {"https://my-dashboard.example.", "x", V::listed},
      {"http://my-dashboard.example", "x", V::refused},
      {"https://my-dashboard.example:8443", "x", V::refused},
      {"https://sub.my-dashboard.example", "x", V::refused},
      {"http://friends.example:8080", "x", V::listed},
      {"http://friends.example", "x", V::refused},
      {"http://[fd00::1]:9000", "x", V::local},
      {"https://not an origin", "x", V::refused},
  };
  for (const auto& c : cases) {
    // Keeps a missing header apart from an empty one; the table expects absent for both.
    const auto origin = c.origin ? std::optional<std::string_view>(c.origin) : std::nullopt;
    // Compared as text so that a failure prints the names of the verdicts.
    EXPECT_EQ(to_string(classify_origin(origin, c.host, kAllowed)), to_string(c.verdict))
        << "Origin: " << (c.origin ? c.origin : "(none)") << ", Host: " << c.host;
    // The normalised list gives the same answers.
    EXPECT_EQ(to_string(OriginPolicy(kAllowed).classify(origin, c.host)), to_string(c.verdict))
        << "policy, Origin: " << (c.origin ? c.origin : "(none)");
  }
}

// What the list keeps and drops, followed by the normal form of single origins.
TEST(origin_policy, normalises_the_list_and_names_what_it_ignores) {
  const OriginPolicy policy(kAllowed);
  // Entries keep their order and come out normalised: host in lower case, trailing slash gone,
  // IPv6 shortened.
  EXPECT_EQ(policy.listed(),
            (std::vector<std::string>{"https://my-dashboard.example", "http://friends.example:8080", "http://[fd00::1]:9000"}));
  // Ignored entries are reported as they were written, so a user can find them in the
  // configuration. "null" is among them, which means that listing it cannot admit opaque origins.
  EXPECT_EQ(policy.ignored(), (std::vector<std::string>{"not an origin", "null"}));
  // Nothing listed: only the rules.
  EXPECT_EQ(OriginPolicy().classify("https://my-dashboard.example", "x"), V::refused);
  // The address rules work without a list.
  EXPECT_EQ(OriginPolicy().classify("http://other-pc.local", "x"), V::local);

  // The default port is dropped only for its own scheme: :443 goes from https, :80 stays there.
  // IPv6 shortens the longest run of zero groups, the first one on a tie: 1:0:0:2:0:0:0:3 has runs
  // of two and three and becomes 1:0:0:2::3. A single zero group is written out, so
  // 1:2:3:4:5:6:7:: ends in :7:0. Dotted IPv4 turns into hex pairs: 192.168 is c0a8 and 1.20 is
  // 0114, written 114. One trailing dot on a host is dropped, two are refused. A trailing slash is
  // refused here, although the list accepts it.
  const struct {
    const char* text;
    const char* normalized;  // nullptr: no origin
  } forms[] = {
      {"HTTP://Example.COM:80", "http://example.com"},
      {"https://example.com:443", "https://example.com"},
      {"https://example.com:80", "https://example.com:80"},
      {"http://[0:0:0:0:0:0:0:1]:8000", "http://[::1]:8000"},
      {"http://[2001:db8:0:0:1:0:0:1]", "http://[2001:db8::1:0:0:1]"},
      {"http://[1:0:0:2:0:0:0:3]", "http://[1:0:0:2::3]"},
      {"http://[::ffff:192.168.1.20]", "http://[::ffff:c0a8:114]"},
      {"http://[1:2:3:4:5:6:7::]", "http://[1:2:3:4:5:6:7:0]"},
      {"http://[1:2:3:4:5:6:7:8:9]", nullptr},
      {"http://[1::2::3]", nullptr},
      {"http://[:1]", nullptr},
      {"http://[12345::]", nullptr},
      {"http://[::1.2.3.4.5]", nullptr},
      {"http://example.com.", "http://example.com"},
      {"http://example.com/", nullptr},
      {"http://example.com..", nullptr},
  };
  for (const auto& f : forms) {
    const auto got = normalize_origin(f.text);
    // A refused form becomes "(none)" on both sides, so a wrongly accepted origin is printed in
    // the failure.
    EXPECT_EQ(got.value_or("(none)"), f.normalized ? f.normalized : "(none)") << f.text;
  }
}

}  // namespace
}  // namespace zs::web
