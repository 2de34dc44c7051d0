// The connect page behind the QR code: it hands the server's address and port to the companion
// phone application through an Android intent address, and links to the application's store
// page for phones that do not have it yet.
#pragma once

#include <string>
#include <string_view>

namespace zs::web {

// Store host used unless start-up supplies another.
inline constexpr std::string_view PLAY_STORE_HOST = "play.google.com";
inline constexpr std::string_view COMPANION_PACKAGE = "com.zelvaro.companion";
inline constexpr std::string_view DEFAULT_CONNECT_PORT = "8000";

// Every byte other than ASCII letters, digits, '-', '.', '_' and '~' as "%XX" (uppercase hex).
std::string percent_encode_query_value(std::string_view value);

// Escapes & < > " ' for use in HTML text and attribute values.
std::string html_escape(std::string_view text);

// "intent://connect?ip=<ip>&port=<port>#Intent;scheme=zelvaro;package=com.zelvaro.companion;end"
// with both values percent-encoded.
std::string connect_intent_address(std::string_view ip, std::string_view port);

// "https://<store_host>/store/apps/details?id=com.zelvaro.companion".
std::string store_page_address(std::string_view store_host);

// The whole HTML document.
std::string connect_page_html(std::string_view ip, std::string_view port, std::string_view store_host);

}  // namespace zs::web
