/*
 * Holds the interface texts as constant tables and finds them by key and language.
 * init_current_lang reduces the process locale, or LANG when the locale names no language, to "pt"
 * or "en" and stores it in CURRENT_LANG. The one-argument t reads that shared string; the lookup
 * goes through the three table groups in turn and returns the key itself on a miss. Texts with
 * fields in braces leave t unfilled, and the caller passes them to fill_text.
 */
#include "shell/catalogue.hpp"

#include "platform/locale.hpp"

#include <cctype>

namespace zs {

// Both languages need each key, since t does not fall back from one to the other. The entry count
// is fixed by LanguageTable: one text too many fails to compile, while one too few compiles and
// leaves an entry with empty key and text.
const std::array<LanguageTable, 2> TRANSLATIONS = {{
    {"pt",
     {{
         {"status_running", "SERVIDOR RODANDO"},
         {"status_stopped", "SERVIDOR PARADO"},
         {"waiting_connection", "Aguardando conexão..."},
         {"devices_connected", "dispositivo(s) conectado(s)"},
         {"start_with_windows", "Iniciar com Windows"},
         {"minimized", "Minimizado"},
         {"stop_server", "Encerrar"},
         {"support", "Apoiar ❤️"},
         {"theme_changed", "Tema Alterado"},
         {"restart_msg", "Por favor, reinicie o servidor para aplicar o novo tema completamente."},
         {"support_title", "Apoie o Zelvaro"},
         {"support_header", "✨ Apoie o Projeto ✨"},
         {"support_desc", "Sua doação ajuda a manter o app gratuito!"},
         {"copy_pix", "Copiar Chave PIX"},
         {"copied", "Copiado! ✅"},
         {"open_browser", "Abrir no Navegador 🌐"},
         {"scan_to_donate", "Escaneie para doar pelo celular"},
         {"thank_you", "Obrigado! ❤️"},
         {"msi_warning", "MSI Afterburner não detectado"},
         {"msi_desc", "Abra o Afterburner + RTSS para monitorar FPS/GPU"},
         {"active_game", "JOGO ATIVO"},
         {"connect_qr", "CONECTAR VIA QR CODE"},
         {"scan_app", "Escaneie com o app"},
         {"error_qr", "Erro ao gerar QR"},
         {"connection", "CONEXÃO"},
         {"devices", "Dispositivos:"},
         {"open_panel", "Abrir Painel"},
         {"github_updates", "GitHub / Updates"},
         {"fps_smoothing", "Suavizar FPS"},
         {"fps_smoothing_desc", "Média dos últimos quadros para leitura mais estável"},
         {"exit", "Encerrar"},
     }}},
    {"en",
     {{
         {"status_running", "SERVER RUNNING"},
         {"status_stopped", "SERVER STOPPED"},
         {"waiting_connection", "Waiting for connection..."},
         {"devices_connected", "device(s) connected"},
         {"start_with_windows", "Start with Windows"},
         {"minimized", "Minimized"},
         {"stop_server", "Stop"},
         {"support", "Support ❤️"},
         {"theme_changed", "Theme Changed"},
         {"restart_msg", "Please restart the server to fully apply the new theme."},
         {"support_title", "Support Zelvaro"},
         {"support_header", "✨ Support the Project ✨"},
         {"support_desc", "Your donation helps keep the app free!"},
         {"copy_pix", "Copy PIX Key"},
         {"copied", "Copied! ✅"},
         {"open_browser", "Open in Browser 🌐"},
         {"scan_to_donate", "Scan to donate via mobile"},
         {"thank_you", "Thank you! ❤️"},
         {"msi_warning", "MSI Afterburner not detected"},
         {"msi_desc", "Open Afterburner + RTSS to monitor FPS/GPU"},
         {"active_game", "ACTIVE GAME"},
         {"connect_qr", "CONNECT VIA QR CODE"},
         {"scan_app", "Scan with the app"},
         {"error_qr", "Error generating QR"},
         {"connection", "CONNECTION"},
         {"devices", "Devices:"},
         {"open_panel", "Open Panel"},
         {"github_updates", "GitHub / Updates"},
         {"fps_smoothing", "Smooth FPS"},
         {"fps_smoothing_desc", "Average of last frames for more stable reading"},
         {"exit", "Quit"},
     }}},
}};

// Field names stay untranslated in both languages, because fill_text compares them byte for byte:
// {port} written as {porta} would be shown to the user with its braces.
const std::array<ShortLanguageTable, 2> SERVER_FAILURE_TRANSLATIONS = {{
    {"pt",
     {{
         {"server_port_in_use", "A porta {port} já está em uso — defina FPS_PORT para usar outra porta"},
         {"server_port_denied",
          "A porta {port} não pode ser usada por este programa ({reason}) — defina FPS_PORT para usar outra porta"},
         {"server_bad_port",
          "FPS_PORT \"{value}\" não é um número de porta — defina FPS_PORT com um número de 0 a 65535"},
         {"server_bad_host",
          "FPS_HOST \"{host}\" não é um endereço IP — defina FPS_HOST com um endereço deste computador ou deixe-o sem valor"},
         {"server_host_unavailable",
          "O endereço {host} não pode ser usado neste computador ({reason}) — defina FPS_HOST com um endereço dele ou deixe-o sem valor"},
         {"server_failed", "O servidor não pôde iniciar: {reason}"},
         {"server_stopped_restarting", "Servidor parado: {reason} — iniciando de novo"},
         {"server_stopped_for_good",
          "Servidor parado: {reason} — não foi iniciado de novo após {count} falhas seguidas; encerre o Zelvaro Server e abra-o de novo"},
     }}},
    {"en",
     {{
         {"server_port_in_use", "Port {port} is already in use — set FPS_PORT to use another port"},
         {"server_port_denied",
          "Port {port} may not be used by this program ({reason}) — set FPS_PORT to use another port"},
         {"server_bad_port", "FPS_PORT \"{value}\" is not a port number — set FPS_PORT to a number from 0 to 65535"},
         {"server_bad_host",
          "FPS_HOST \"{host}\" is not an IP address — set FPS_HOST to an address of this computer, or leave it unset"},
         {"server_host_unavailable",
          "Address {host} cannot be used on this computer ({reason}) — set FPS_HOST to one of its addresses, or leave it unset"},
         {"server_failed", "The server could not start: {reason}"},
         {"server_stopped_restarting", "Server stopped: {reason} — starting it again"},
         {"server_stopped_for_good",
          "Server stopped: {reason} — not started again after {count} failures in a row; quit Zelvaro Server and open it again"},
     }}},
}};

const std::array<RightsLanguageTable, 2> RIGHTS_TRANSLATIONS = {{
    {"pt",
     {{
         {"rights_needed", "O PresentMon não tem permissão para ler os quadros (FPS) nesta conta."},
         {"rights_button", "Permitir captura de quadros"},
         {"rights_sign_out", "Pronto: saia da sessão do Windows e entre de novo para o FPS aparecer."},
         {"rights_not_started", "A permissão não foi dada: {reason}"},
         {"rights_added",
          "Sua conta foi adicionada ao grupo \"{group}\". Saia da sessão do Windows e entre de novo para liberar a captura de quadros."},
         {"rights_already_member",
          "Sua conta já está no grupo \"{group}\". Se o FPS ainda não aparecer, saia da sessão do Windows e entre de novo."},
         {"rights_failed", "Não foi possível adicionar sua conta ao grupo de captura de quadros: {reason}"},
         {"rights_refused", "Pedido de permissão inválido; nada foi alterado."},
         {"rights_retry", "Tentar de novo"},
     }}},
    {"en",
     {{
         {"rights_needed", "PresentMon may not read frames (FPS) under this account."},
         {"rights_button", "Allow frame capture"},
         {"rights_sign_out", "Done: sign out of Windows and back in for the frame rate to appear."},
         {"rights_not_started", "The permission was not given: {reason}"},
         {"rights_added",
          "Your account was added to the group \"{group}\". Sign out of Windows and back in to allow frame capture."},
         {"rights_already_member",
          "Your account is already in the group \"{group}\". If the frame rate still does not appear, sign out of Windows and back in."},
         {"rights_failed", "Your account could not be added to the frame capture group: {reason}"},
         {"rights_refused", "Invalid permission request; nothing was changed."},
         {"rights_retry", "Try again"},
     }}},
}};

std::string CURRENT_LANG = "en";

namespace {

bool begins_with_pt(std::string_view value) {
  // The length is tested before the two reads, so an empty or one-letter value gives false. The
  // casts matter because std::tolower is undefined for negative char values, which bytes above 127
  // can be.
  return value.size() >= 2 && std::tolower(static_cast<unsigned char>(value[0])) == 'p' &&
         std::tolower(static_cast<unsigned char>(value[1])) == 't';
}

}  // namespace

std::string locale_language_code(std::string_view locale_name) {
  // Without a separator find_first_of gives npos and substr keeps the whole name: "pt_BR.UTF-8"
  // and "pt-BR" become "pt", "en" stays "en".
  const std::string_view code = locale_name.substr(0, locale_name.find_first_of("_-.@"));
  // Tested after the cut, so "C.UTF-8" also counts as naming no language, and get_system_language
  // moves on to LANG.
  if (code == "C" || code == "POSIX") return {};
  return std::string(code);
}

std::string get_system_language(std::string_view locale_name,
                                std::optional<std::string_view> lang_env) {
  std::string value = locale_language_code(locale_name);
  // LANG is consulted only when the locale gave no code, so "en_US" wins over a LANG of "pt_BR".
  // It needs no cutting, as only its first two letters are compared; set but empty, it ends as
  // "en".
  if (value.empty()) value = lang_env ? std::string(*lang_env) : std::string("en");
  return begins_with_pt(value) ? "pt" : "en";
}

std::string get_system_language() {
  try {
    const std::optional<std::string> lang = platform::env_lang();
    return get_system_language(platform::process_locale_name(),
                               lang ? std::optional<std::string_view>(*lang) : std::nullopt);
  } catch (...) {
    return "en";
  }
}

// CURRENT_LANG is a plain string without a lock; assigning it while another thread runs the
// one-argument t would be a data race.
void init_current_lang() { CURRENT_LANG = get_system_language(); }

namespace {

// A template because the three groups differ in type through their array sizes. The first match
// wins, and the pointer leads into constant static tables, so it stays valid. Null means that the
// language or the key was not found.
template <typename Tables>
const CatalogueEntry* find_entry(const Tables& tables, std::string_view key, std::string_view lang) {
  for (const auto& table : tables) {
    if (table.language != lang) continue;
    for (const CatalogueEntry& entry : table.texts) {
      if (entry.key == key) return &entry;
    }
  }
  return nullptr;
}

}  // namespace

// The groups are searched in this order, so a key present in two would hide the later text.
// t("rights_retry", "en") misses the first two groups and gives "Try again"; with "fr" all three
// miss and "rights_retry" itself comes back.
std::string t(std::string_view key, std::string_view lang) {
  if (const auto* entry = find_entry(TRANSLATIONS, key, lang)) return std::string(entry->text);
  if (const auto* entry = find_entry(SERVER_FAILURE_TRANSLATIONS, key, lang)) return std::string(entry->text);
  if (const auto* entry = find_entry(RIGHTS_TRANSLATIONS, key, lang)) return std::string(entry->text);
  return std::string(key);
}

std::string t(std::string_view key) { return t(key, CURRENT_LANG); }

// Works in one pass from left to right. In "Port {port} is" the brace is at index 5 and "port" has
// 4 bytes, so the closing brace is looked for at 5 + 1 + 4 = 10; with the value "8000" copying
// goes on at index 11 and gives "Port 8000 is".
std::string fill_text(std::string_view text,
                      std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    bool filled = false;
    if (text[i] == '{') {
      for (const auto& [name, value] : fields) {
        // compare clips at the end of text, so a cut-off name is merely unequal; the length test
        // then guards the read of the closing brace, as for a text ending in "{port". Requiring
        // that brace keeps the name "port" from matching "{portal}".
        if (text.compare(i + 1, name.size(), name) == 0 && i + 1 + name.size() < text.size() &&
            text[i + 1 + name.size()] == '}') {
          // The value goes straight to out and is not scanned again, so a reason that itself
          // contains "{port}" is shown as it is.
          out += value;
          i += name.size() + 2;
          filled = true;
          break;
        }
      }
    }
    // Unknown fields and lone braces pass through bytewise. UTF-8 survives this, since the byte of
    // '{' does not occur inside a multi-byte character.
    if (!filled) out += text[i++];
  }
  return out;
}

}  // namespace zs
