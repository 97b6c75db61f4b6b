// The desktop window's terms: the integer types, records and numbers of the
// window calls the program makes, laid out field for field as the system
// that defined them lays them out, so that each record has that system's
// size in a 64-bit process. The window operations of windowops.hpp speak in
// these terms on every desktop; a desktop without them translates.
#pragma once

#include <cstdint>

namespace tolmar::platform::win {

// A top-level window; 0 is none.
using HWND = std::uintptr_t;
// A monitor; 0 is none.
using HMONITOR = std::uintptr_t;
using UINT = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
// A window procedure's result: signed, as wide as a pointer.
using LRESULT = std::intptr_t;

struct POINT {
  std::int32_t x = 0, y = 0;
};

struct RECT {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};

struct PLACEMENT {
  std::uint32_t length = 0, flags = 0, showCmd = 0;
  POINT ptMinPosition, ptMaxPosition;
  RECT rcNormalPosition;
};

struct MONITORINFO {
  std::uint32_t cbSize = 0;
  RECT rcMonitor, rcWork;
  std::uint32_t dwFlags = 0;
};

struct NCCALCSIZE_PARAMS {
  RECT rgrc[3];
  void* lppos = nullptr;
};

struct APPBARDATA {
  std::uint32_t cbSize = 0;
  HWND hWnd = 0;
  std::uint32_t uCallbackMessage = 0, uEdge = 0;
  RECT rc;
  std::int64_t lParam = 0;
};

// Window attributes of the desktop's compositor.
inline constexpr std::uint32_t DWMWA_USE_IMMERSIVE_DARK_MODE = 20;
inline constexpr std::uint32_t DWMWA_BORDER_COLOR = 34;
inline constexpr std::uint32_t DWMWA_CAPTION_COLOR = 35;
inline constexpr std::uint32_t DWMWA_TEXT_COLOR = 36;

// Messages and commands.
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_NCCALCSIZE = 0x0083;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
inline constexpr WPARAM SC_SIZE = 0xF000;

// Window slots, style bits and metrics.
inline constexpr int GWLP_WNDPROC = -4;
inline constexpr int GWL_STYLE = -16;
inline constexpr std::int32_t WS_CAPTION = 0xC00000;
inline constexpr int SM_CXSIZEFRAME = 32;
inline constexpr int SM_CXPADDEDBORDER = 92;

// Window-position flags.
inline constexpr UINT SWP_NOSIZE = 1;
inline constexpr UINT SWP_NOMOVE = 2;
inline constexpr UINT SWP_NOZORDER = 4;
inline constexpr UINT SWP_FRAMECHANGED = 0x20;

// Application bars: the taskbar's state and its self-hiding edges.
inline constexpr UINT ABM_GETSTATE = 4;
inline constexpr UINT ABM_GETAUTOHIDEBAREX = 11;
inline constexpr std::uintptr_t ABS_AUTOHIDE = 1;

// Show commands and placement states.
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_MAXIMIZE = 3;
inline constexpr int SW_SHOWMAXIMIZED = 3;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_RESTORE = 9;

inline constexpr std::uint32_t MONITOR_DEFAULTTONEAREST = 2;

}  // namespace tolmar::platform::win
