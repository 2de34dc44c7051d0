/*
 * Builds the connect page and the two addresses in it by plain string concatenation, with no
 * shared state, so the functions can be called in whatever order. The address and port pass
 * through percent-encoding into the intent address, which the page's script opens after half a
 * second. The store host takes the other path, through the store address and HTML escaping into
 * the link. Each value is thus encoded once, for the place where it ends up.
 */
#include "web/connect_page.hpp"

namespace zs::web {

std::string percent_encode_query_value(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (const char ch : value) {
    // Where char is signed, bytes from 0x80 up are negative and the shift below would index before
    // kHex. As unsigned, 0xC3 gives 12 and 3, hence "%C3".
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // A single pass never revisits its own output, so an added '&' stays intact. Text that is
  // already escaped is escaped again: "&amp;" becomes "&amp;amp;".
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#x27;"; break;
      default: out += c;
    }
  }
  return out;
}

// Encoding keeps '&', '#' and ';' in a value from adding a parameter or ending the query early:
// "::1" and "8000" give "ip=%3A%3A1&port=8000".
std::string connect_intent_address(std::string_view ip, std::string_view port) {
  std::string out = "intent://connect?ip=";
  out += percent_encode_query_value(ip);
  out += "&port=";
  out += percent_encode_query_value(port);
  out += "#Intent;scheme=zelvaro;package=";
  out += COMPANION_PACKAGE;
  out += ";end";
  return out;
}

std::string store_page_address(std::string_view store_host) {
  std::string out = "https://";
  // Inserted unchanged, so it must be a bare host, without scheme or trailing slash.
  out += store_host;
  out += "/store/apps/details?id=";
  out += COMPANION_PACKAGE;
  return out;
}

std::string connect_page_html(std::string_view ip, std::string_view port, std::string_view store_host) {
  // Inside the script no HTML escape applies (the text is taken literally), so the values rely on
  // their percent-encoding: only letters, digits, "-._~" and '%' remain of them, which can end
  // neither the script's string nor the script element.
  const std::string intent = connect_intent_address(ip, port);
  const std::string store = html_escape(store_page_address(store_host));
  std::string page;
  page += "<!DOCTYPE html>\n<html>\n<head>\n";
  // The text below has accented letters; without a declared encoding a browser may garble them.
  page += "    <meta charset=\"utf-8\">\n";
  page += "    <meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  page += "    <title>Conectando ao Zelvaro...</title>\n";
  page += "    <style>\n";
  page += "        body { background-color: #0f172a; color: #fff; font-family: sans-serif; text-align: center; "
          "padding-top: 50px; }\n";
  page += "        h2 { color: #06b6d4; }\n";
  page += "        a { color: #22d3ee; text-decoration: none; margin-top: 20px; display: inline-block; "
          "padding: 10px 20px; border: 1px solid #0891b2; border-radius: 8px; "
          "background-color: rgba(8, 145, 178, 0.2); }\n";
  page += "    </style>\n";
  page += "    <script>\n";
  page += "        setTimeout(function() {\n";
  page += "            window.location.href = \"" + intent + "\";\n";
  page += "        }, 500);\n";
  page += "    </script>\n";
  page += "</head>\n<body>\n";
  page += "    <h2>Abrindo Zelvaro...</h2>\n";
  page += "    <p>Se o aplicativo não abrir automaticamente, você precisa instalá-lo.</p>\n";
  page += "    <a href=\"" + store + "\">Baixar na Play Store</a>\n";
  page += "</body>\n</html>\n";
  return page;
}

}  // namespace zs::web
