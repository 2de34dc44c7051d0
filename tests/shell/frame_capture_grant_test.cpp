/*
 * Checks how a request to join the frame capture group travels from the button to the elevated
 * process. start_grant() turns the current user's SID into one argument for start_elevated(); on
 * the other side is_grant_request() and grant_sid_from() judge the arguments, and run_grant()
 * makes the group call and shows one box. The system calls are handed in as functions
 * (GrantSystem, ElevationSystem), so these tests can record them and choose the answers. Box texts
 * follow the global CURRENT_LANG, which the tests comparing them set and put back. The last test
 * holds the Portuguese and English tables against each other.
 */
#include "shell/frame_capture_grant.hpp"

#include "shell/catalogue.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zs {
namespace {

const std::string GOOD = "S-1-5-21-3623811015-3361044348-30300820-1013";

TEST(frame_capture_grant, user_sid_forms) {
  // Accepted is the exact prefix S-1-5-21- and then four decimal numbers from 0 to 4294967295,
  // without leading zeros or anything around them. The longest such text has 9 + 4 * 10 + 3 = 52
  // characters, so the last case, with 9 + 60 = 69, is over on length alone.
  const std::vector<std::pair<std::string, bool>> cases = {
      {GOOD, true},
      {"S-1-5-21-1-2-3-500", true},
      {"S-1-5-21-4294967295-4294967295-4294967295-4294967295", true},  // 52 characters
      {"S-1-5-21-0-0-0-0", true},
      {"", false},
      {"S-1-5-32-559", false},                                      // the group itself
      {"S-1-5-18", false},                                          // Local System
      {"S-1-12-1-1-2-3-4", false},                                  // not S-1-5-21
      {"s-1-5-21-1-2-3-4", false},                                  // lower-case prefix
      {"S-1-5-21-1-2-3", false},                                    // three sub-authorities
      {"S-1-5-21-1-2-3-4-5", false},                                // five
      {"S-1-5-21-1-2-3-", false},                                   // empty last
      {"S-1-5-21--2-3-4", false},                                   // empty one
      {"S-1-5-21-1-2-3-4294967296", false},                         // over 32 bits
      {"S-1-5-21-1-2-3-12345678901", false},                        // eleven digits
      {"S-1-5-21-01-2-3-4", false},                                 // leading zero
      {"S-1-5-21-1-2-3-+4", false},                                 // sign
      {"S-1-5-21-1-2-3-4 ", false},                                 // trailing space
      {" S-1-5-21-1-2-3-4", false},                                 // leading space
      {"S-1-5-21-1-2-3-0x10", false},                               // hexadecimal
      {"S-1-5-21-1-2-3-4\"", false},                                // quote
      {"S-1-5-21-1-2-3-4 --minimized", false},                      // a second option inside
      {"S-1-5-21-1-2-3-\xd9\xa4", false},                           // a non-ASCII digit (U+0664)
      {"S-1-5-21-" + std::string(60, '1'), false},                  // too long
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(is_user_sid_text(text), ok) << text;
}

TEST(frame_capture_grant, command_lines) {
  struct Case {
    std::vector<std::string> args;
    // Wider than sid: an argument starting with --grant-frame-capture, in any position, is enough,
    // even --grant-frame-captures=. A malformed request is thus still taken as a request and does
    // not start the server as a normal run.
    bool request;                  // the process is the elevated instance
    // Set only when the sole argument is --grant-frame-capture= followed by an accepted SID. A
    // second argument before or after it, even a known option, gives nullopt.
    std::optional<std::string> sid;  // accepted
  };
  const std::vector<Case> cases = {
      {{grant_argument(GOOD)}, true, GOOD},
      {{"--grant-frame-capture=" + GOOD}, true, GOOD},
      {{}, false, std::nullopt},
      {{"--minimized"}, false, std::nullopt},
      {{"--grant-frame-capture"}, true, std::nullopt},
      {{"--grant-frame-capture="}, true, std::nullopt},
      {{"--grant-frame-capture", GOOD}, true, std::nullopt},  // two arguments
      {{"--grant-frame-capture=" + GOOD, "--minimized"}, true, std::nullopt},
      {{"--minimized", "--grant-frame-capture=" + GOOD}, true, std::nullopt},
      {{"--grant-frame-capture=" + GOOD, GOOD}, true, std::nullopt},
      {{"--grant-frame-capture:" + GOOD}, true, std::nullopt},
      {{"--grant-frame-capture==" + GOOD}, true, std::nullopt},
      {{"--grant-frame-captures=" + GOOD}, true, std::nullopt},
      {{"--grant-frame-capture=S-1-5-32-544"}, true, std::nullopt},  // Administrators
      {{"--grant-frame-capture=S-1-1-0"}, true, std::nullopt},       // Everyone
      {{"--GRANT-FRAME-CAPTURE=" + GOOD}, false, std::nullopt},      // not ours: the server starts
      {{"-grant-frame-capture=" + GOOD}, false, std::nullopt},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += "[" + a + "]";
    EXPECT_EQ(is_grant_request(c.args), c.request) << shown;
    EXPECT_EQ(grant_sid_from(c.args), c.sid) << shown;
  }
}

// Stands in for the system: notes each group call and box and gives back answer, which a test sets
// beforehand. The functions from system() hold this, so the Recorder must outlive the GrantSystem.
struct Recorder {
  std::vector<std::string> group_calls;
  std::vector<std::pair<std::string, unsigned>> boxes;
  platform::GroupJoin answer;
  GrantSystem system() {
    return {[this](const std::string& sid) {
              group_calls.push_back(sid);
              return answer;
            },
            [this](std::string_view text, std::string_view title, unsigned style) {
              // Checked in the box function itself, so the title must be the same in both
              // languages and for each outcome.
              EXPECT_EQ(title, "Zelvaro Server");
              boxes.emplace_back(std::string(text), style);
            }};
  }
};

TEST(frame_capture_grant, refused_command_lines_call_nothing_but_the_box) {
  const std::vector<std::vector<std::string>> refused = {
      {"--grant-frame-capture"},
      {"--grant-frame-capture=S-1-5-21-1-2-3"},
      {"--grant-frame-capture=" + GOOD, "--minimized"},
      {"--grant-frame-capture=S-1-5-32-559"},
  };
  // The box text follows the global CURRENT_LANG, so it is fixed for the comparison and put back
  // afterwards for other tests in the same process.
  const std::string saved = CURRENT_LANG;
  CURRENT_LANG = "en";
  for (const auto& args : refused) {
    Recorder r;
    EXPECT_EQ(run_grant(args, r.system()), GRANT_REFUSED);
    EXPECT_TRUE(r.group_calls.empty());
    ASSERT_EQ(r.boxes.size(), 1u);
    EXPECT_EQ(r.boxes[0].first, "Invalid permission request; nothing was changed.");
    EXPECT_EQ(r.boxes[0].second, 16u);
  }
  CURRENT_LANG = saved;
}

TEST(frame_capture_grant, group_call_outcomes_in_both_languages) {
  using R = platform::GroupJoin::Result;
  struct Case {
    platform::GroupJoin answer;
    std::string lang;
    int status;
    std::string text;
    unsigned style;
  };
  // The result decides status and style: added and already_member give GRANT_DONE with 64, failed
  // gives GRANT_FAILED with 16. The group's name goes between the quotes just as the answer gives
  // it; on failure the error text follows the colon unchanged and is not translated.
  const std::vector<Case> cases = {
      {{R::added, "Performance Log Users", ""}, "en", GRANT_DONE,
       "Your account was added to the group \"Performance Log Users\". Sign out of Windows and back in to allow frame capture.", 64},
      {{R::added, "Usuários de log de desempenho", ""}, "pt", GRANT_DONE,
       "Sua conta foi adicionada ao grupo \"Usuários de log de desempenho\". Saia da sessão do Windows e entre de novo para liberar a captura de quadros.",
       64},
      {{R::already_member, "Performance Log Users", ""}, "en", GRANT_DONE,
       "Your account is already in the group \"Performance Log Users\". If the frame rate still does not appear, sign out of Windows and back in.",
       64},
      {{R::failed, "", "NetLocalGroupAddMembers: Access is denied (error 5)"}, "en", GRANT_FAILED,
       "Your account could not be added to the frame capture group: NetLocalGroupAddMembers: Access is denied (error 5)", 16},
      {{R::failed, "", "LookupAccountSidW(S-1-5-32-559): x"}, "pt", GRANT_FAILED,
       "Não foi possível adicionar sua conta ao grupo de captura de quadros: LookupAccountSidW(S-1-5-32-559): x", 16},
  };
  const std::string saved = CURRENT_LANG;
  for (const auto& c : cases) {
    CURRENT_LANG = c.lang;
    Recorder r;
    r.answer = c.answer;
    EXPECT_EQ(run_grant({grant_argument(GOOD)}, r.system()), c.status);
    // One call, with the SID taken out of the argument and not the whole argument.
    EXPECT_EQ(r.group_calls, std::vector<std::string>{GOOD});
    ASSERT_EQ(r.boxes.size(), 1u);
    EXPECT_EQ(r.boxes[0].first, c.text);
    EXPECT_EQ(r.boxes[0].second, c.style);
  }
  CURRENT_LANG = saved;
}

TEST(frame_capture_grant, the_button_starts_the_program_elevated_for_the_current_user) {
  struct Case {
    std::optional<std::string> sid;
    // nullopt means the start went through; a text is the reason it did not, and start_grant()
    // passes it on unchanged, as with "cancelled".
    std::optional<std::string> elevation;  // what start_elevated answers
    std::optional<std::string> result;
    bool elevated;  // start_elevated was called
  };
  // The last two cases stop before elevation: with no SID, or with one that is_user_sid_text()
  // refuses, there is nothing the elevated process would accept. The refused SID is repeated in
  // the message.
  const std::vector<Case> cases = {
      {GOOD, std::nullopt, std::nullopt, true},
      {GOOD, "cancelled", "cancelled", true},
      {std::nullopt, std::nullopt, "the account's SID could not be read", false},
      {"S-1-5-18", std::nullopt, "not a local or domain account (S-1-5-18)", false},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> calls;
    const ElevationSystem system{[&] { return c.sid; },
                                 [&](const std::filesystem::path& program, const std::string& arg) {
                                   calls.emplace_back(program.string(), arg);
                                   return c.elevation;
                                 }};
    EXPECT_EQ(start_grant("ZelvaroServer.exe", system), c.result);
    if (c.elevated) {
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].first, "ZelvaroServer.exe");
      EXPECT_EQ(calls[0].second, "--grant-frame-capture=" + GOOD);
      EXPECT_EQ(grant_sid_from({calls[0].second}), GOOD);  // what the elevated instance accepts
    } else {
      EXPECT_TRUE(calls.empty());
    }
  }
}

#ifdef _WIN32
// The real calls of this process (under Wine: its own user): the SID reads back in the accepted
// form, and the group's name is found from its well-known SID.
TEST(frame_capture_grant, current_user_sid_has_the_accepted_form) {
  const auto sid = platform::current_user_sid();
  ASSERT_TRUE(sid.has_value());
  EXPECT_TRUE(is_user_sid_text(*sid)) << *sid;
}
#else
TEST(frame_capture_grant, nothing_is_supported_on_linux) {
  EXPECT_EQ(platform::current_user_sid(), std::nullopt);
  EXPECT_EQ(platform::add_to_performance_log_users(GOOD).result, platform::GroupJoin::Result::failed);
  // A value means failure here: nullopt would say that the program had been started.
  EXPECT_TRUE(platform::start_elevated("/bin/true", "x").has_value());
}
#endif

}  // namespace
}  // namespace zs

namespace zs {
namespace {

TEST(frame_capture_grant, rights_tables_hold_the_same_keys_in_order) {
  ASSERT_EQ(RIGHTS_TRANSLATIONS[0].language, "pt");
  ASSERT_EQ(RIGHTS_TRANSLATIONS[1].language, "en");
  // Entries are paired by index, so a key added to one table has to go at the same place in the
  // other.
  for (std::size_t i = 0; i < RIGHTS_TRANSLATIONS[0].texts.size(); ++i) {
    EXPECT_EQ(RIGHTS_TRANSLATIONS[0].texts[i].key, RIGHTS_TRANSLATIONS[1].texts[i].key);
    // The lookup must give this table's own text, so a key may not stand for a different English
    // text elsewhere in the catalogue.
    EXPECT_EQ(t(RIGHTS_TRANSLATIONS[1].texts[i].key, "en"), RIGHTS_TRANSLATIONS[1].texts[i].text);
    // An entry worded the same in both languages fails, which catches a text left untranslated.
    EXPECT_NE(RIGHTS_TRANSLATIONS[0].texts[i].text, RIGHTS_TRANSLATIONS[1].texts[i].text);
  }
}

}  // namespace
}  // namespace zs
