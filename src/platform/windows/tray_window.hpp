// The Windows tray's own parts: the hidden window that owns the notification icon (a window
// class of its own, titled with the icon's name, on the tray thread), the message the shell
// sends it for the icon, and the icon handle made from the tray picture.
#pragma once

#include "common/rgb_image.hpp"

#include <windows.h>

namespace zs::platform::win {

inline constexpr const wchar_t* TRAY_WINDOW_CLASS = L"ZelvaroServerTrayWindow";
// The icon's id among the window's icons, and the message that reports its mouse and keyboard
// events (notification version 4: LOWORD(lParam) is the event, HIWORD(lParam) the icon id,
// wParam the anchor point x | y << 16).
inline constexpr UINT TRAY_ICON_ID = 1;
inline constexpr UINT TRAY_CALLBACK_MESSAGE = WM_APP + 1;
// Asks the tray thread to stop the icon (TrayControl::stop from another thread).
inline constexpr UINT TRAY_STOP_MESSAGE = WM_APP + 2;

// An opaque icon of the picture's size with the picture's pixels; the caller destroys it with
// DestroyIcon. Throws std::runtime_error (the call and its error code) when it cannot be made.
HICON create_tray_hicon(const RgbImage& image);

}  // namespace zs::platform::win
