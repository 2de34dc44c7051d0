/*
 * Pins down how the interface language is chosen and what the text tables answer. The choice
 * starts from the locale's code, moves on to LANG when the locale names no language, and ends as
 * pt or en. t() looks a key up in the language passed or, with one argument, in the global
 * CURRENT_LANG, and hands back the key itself when there is no such text. The two tables are also
 * walked side by side so that they stay in step.
 */
#include "shell/catalogue.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

namespace zs {
namespace {

struct LanguageCase {
  const char* locale;
  std::optional<const char*> lang;
  const char* expected;
};

// C and POSIX name no language, so "C" with LANG "pt_BR.UTF-8" goes on to LANG and gives pt. Case
// is ignored: "PT_br" also gives pt.
TEST(catalogue, language_from_locale_then_lang) {
  const LanguageCase cases[] = {
      {"pt_BR", std::nullopt, "pt"},
      {"PT", std::nullopt, "pt"},
      {"pt", std::nullopt, "pt"},
      {"pt_PT.UTF-8", std::nullopt, "pt"},
      {"pt-BR", std::nullopt, "pt"},
      {"en_US", std::nullopt, "en"},
      {"en_US.UTF-8", "pt_BR.UTF-8", "en"},  // the locale's code wins over LANG
      {"es_ES", std::nullopt, "en"},
      {"C", std::nullopt, "en"},
      {"C.UTF-8", std::nullopt, "en"},
      {"C", "pt_BR.UTF-8", "pt"},
      {"POSIX", "PT_br", "pt"},
      {"", "pt_BR.UTF-8", "pt"},
      {"", std::nullopt, "en"},
      {"", "", "en"},
      {"", "es_ES.UTF-8", "en"},
  };
  for (const auto& c : cases) {
    // An unset LANG must stay nullopt: a string_view made from a null pointer would be undefined
    // behaviour.
    const std::optional<std::string_view> lang =
        c.lang ? std::optional<std::string_view>(*c.lang) : std::nullopt;
    EXPECT_EQ(get_system_language(c.locale, lang), c.expected)
        << "locale '" << c.locale << "', LANG " << (c.lang ? *c.lang : "<unset>");
  }
}

// This overload takes its input from the machine running the test, so just the two possible
// results can be checked.
TEST(catalogue, process_language_is_pt_or_en) {
  const std::string lang = get_system_language();
  EXPECT_TRUE(lang == "pt" || lang == "en") << lang;
}

TEST(catalogue, looked_up_keys_in_both_languages) {
  EXPECT_EQ(t("open_panel", "pt"), "Abrir Painel");
  EXPECT_EQ(t("start_with_windows", "pt"), "Iniciar com Windows");
  EXPECT_EQ(t("exit", "pt"), "Encerrar");
  EXPECT_EQ(t("open_panel", "en"), "Open Panel");
  EXPECT_EQ(t("start_with_windows", "en"), "Start with Windows");
  EXPECT_EQ(t("exit", "en"), "Quit");
  EXPECT_EQ(t("no_such_key", "pt"), "no_such_key");
  EXPECT_EQ(t("no_such_key", "en"), "no_such_key");
}

TEST(catalogue, lookup_follows_current_lang) {
  // CURRENT_LANG is shared by the whole process, so its value is put back at the end for the tests
  // that run later.
  const std::string saved = CURRENT_LANG;
  CURRENT_LANG = "pt";
  EXPECT_EQ(t("exit"), "Encerrar");
  CURRENT_LANG = "en";
  EXPECT_EQ(t("exit"), "Quit");
  EXPECT_EQ(t("no_such_key"), "no_such_key");
  CURRENT_LANG = saved;
}

TEST(catalogue, both_tables_hold_the_same_keys_in_order) {
  ASSERT_EQ(TRANSLATIONS[0].language, "pt");
  ASSERT_EQ(TRANSLATIONS[1].language, "en");
  std::set<std::string_view> keys;
  for (std::size_t i = 0; i < TRANSLATIONS[0].texts.size(); ++i) {
    EXPECT_EQ(TRANSLATIONS[0].texts[i].key, TRANSLATIONS[1].texts[i].key) << i;
    EXPECT_FALSE(TRANSLATIONS[0].texts[i].text.empty()) << i;
    EXPECT_FALSE(TRANSLATIONS[1].texts[i].text.empty()) << i;
    keys.insert(TRANSLATIONS[0].texts[i].key);
  }
  // The set drops repeats, so a key listed twice would lower this count. Adding or removing a text
  // means changing the number here.
  EXPECT_EQ(keys.size(), 31u);
  EXPECT_EQ(TRANSLATIONS[0].texts.front().key, "status_running");
  EXPECT_EQ(TRANSLATIONS[0].texts.back().key, "exit");
}

// The expected texts spell the non-ASCII characters as universal character names, so the
// check does not depend on how the catalogue's source file is encoded.
TEST(catalogue, non_ascii_code_points) {
  EXPECT_EQ(t("waiting_connection", "pt"), "Aguardando conex\u00e3o...");
  EXPECT_EQ(t("support_desc", "pt"), "Sua doa\u00e7\u00e3o ajuda a manter o app gratuito!");
  EXPECT_EQ(t("msi_warning", "pt"), "MSI Afterburner n\u00e3o detectado");
  EXPECT_EQ(t("connection", "pt"), "CONEX\u00c3O");
  EXPECT_EQ(t("fps_smoothing_desc", "pt"),
            "M\u00e9dia dos \u00faltimos quadros para leitura mais est\u00e1vel");
  EXPECT_EQ(t("support", "pt"), "Apoiar \u2764\ufe0f");
  EXPECT_EQ(t("thank_you", "en"), "Thank you! \u2764\ufe0f");
  EXPECT_EQ(t("support_header", "en"), "\u2728 Support the Project \u2728");
  EXPECT_EQ(t("copied", "pt"), "Copiado! \u2705");
  EXPECT_EQ(t("open_browser", "en"), "Open in Browser \U0001F310");
  EXPECT_EQ(t("stop_server", "pt"), t("exit", "pt"));
}

}  // namespace
}  // namespace zs
