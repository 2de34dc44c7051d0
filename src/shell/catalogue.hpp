// The desktop side's texts in Portuguese and English, the language chosen once at start from
// the user's locale, and lookup by key.
#pragma once

#include <array>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zs {

struct CatalogueEntry {
  std::string_view key;
  std::string_view text;  // UTF-8
};

struct LanguageTable {
  std::string_view language;  // "pt" or "en"
  std::array<CatalogueEntry, 31> texts;
};

struct ShortLanguageTable {
  std::string_view language;  // "pt" or "en"
  std::array<CatalogueEntry, 8> texts;
};

struct RightsLanguageTable {
  std::string_view language;  // "pt" or "en"
  std::array<CatalogueEntry, 9> texts;
};

// "pt" first, then "en"; both tables hold the same keys in the same order. Never changes.
extern const std::array<LanguageTable, 2> TRANSLATIONS;

// Texts of the frame-capture rights fix (the panel's button and the elevated instance's
// boxes), in the same two languages and order; fields {group} and {reason}.
extern const std::array<RightsLanguageTable, 2> RIGHTS_TRANSLATIONS;

// Texts of the server's start failures and of a server stopped by an error, in the same two
// languages and order. Each may hold the fields {port}, {value}, {host}, {reason} and {count},
// which fill_text fills in.
extern const std::array<ShortLanguageTable, 2> SERVER_FAILURE_TRANSLATIONS;

// The language in force, "pt" or "en"; set once by init_current_lang, before any other
// thread starts, and never changed afterwards.
extern std::string CURRENT_LANG;

// "pt" when the locale's language code (or, without one, LANG) begins with "pt" in any
// letter case; "en" otherwise. locale_name is the OS's locale name ("pt_BR.UTF-8", "pt-BR",
// "C"); lang_env is LANG, empty when it is not set.
std::string get_system_language(std::string_view locale_name,
                                std::optional<std::string_view> lang_env);
// The same for this process's locale and LANG; any failure gives "en".
std::string get_system_language();

// The language part of a locale name, without territory, encoding or modifier; empty for
// "C", "POSIX" and names without one.
std::string locale_language_code(std::string_view locale_name);

void init_current_lang();

// The text of key in the tables of lang (CURRENT_LANG for the one-argument form); the key
// itself when those tables have no such key.
std::string t(std::string_view key, std::string_view lang);
std::string t(std::string_view key);

// `text` with every "{name}" of `fields` replaced by its value; other braces stay as they are.
std::string fill_text(std::string_view text,
                      std::initializer_list<std::pair<std::string_view, std::string_view>> fields);

}  // namespace zs
