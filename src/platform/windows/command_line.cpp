/*
 * Quotes arguments by holding back each run of backslashes until the next character shows whether
 * it must be doubled.
 */
#include "platform/windows/command_line.hpp"

namespace zs::platform::win {

void append_quoted(std::wstring& line, const std::wstring& arg) {
  if (!line.empty()) line += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // Two backslashes before a quote become five: four for the pair, one for the quote.
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    backslashes = 0;
    line += c;
  }
  // The closing quote follows, so `C:\my dir\` has to end in two backslashes.
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

}  // namespace zs::platform::win
