// The folders where the system keeps its font files, for looking a font up by file name.
// Windows: the Fonts folder (FOLDERID_Fonts, else %WINDIR%\Fonts), then the per-user font
// folder %LOCALAPPDATA%\Microsoft\Windows\Fonts. Linux: fontconfig's usual folders,
// /usr/share/fonts, /usr/local/share/fonts, $XDG_DATA_HOME/fonts (~/.local/share/fonts) and
// ~/.fonts. Font files may lie in subfolders of these at any depth.
#pragma once

#include <filesystem>
#include <vector>

namespace zs::platform {

// The folders that exist, in the order above, each once. Never throws.
std::vector<std::filesystem::path> font_folders() noexcept;

}  // namespace zs::platform
