// Display names of games, made from the executable names that PresentMon reports, and the
// lower-casing that turns such a name into a game id. Both are pure functions of UTF-8 text,
// safe on any thread, and give the same result on every platform: the Unicode data comes from
// the generated tables in unicode_case_tables.cpp, not from the C library's locale.
#pragma once

#include <string>
#include <string_view>

namespace zs {

// FortniteClient-Win64-Shipping.exe -> "Fortnite Client": drops ".exe" and the engine and store
// tags, splits joined words, tidies white space and capitalises each word. A name that nothing
// is left of comes back as the raw name without ".exe".
std::string clean_game_name(std::string_view raw_name);

// Full Unicode lower-casing, as Python's str.lower(): İ becomes "i̇", a capital sigma at the
// end of a word becomes ς. Bytes that are not valid UTF-8 are copied unchanged.
std::string unicode_lower(std::string_view text);

}  // namespace zs
