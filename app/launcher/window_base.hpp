// What every part of the desktop window uses: its constants, the note it
// leaves in window.log, and the reading of the values it keeps in the
// profile. The frame (window_frame) and the window itself (window) both
// stand on this; it stands on neither.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/jsonio.hpp"
#include "app/platform/winapi.hpp"

namespace tolmar::window {

namespace win = platform::win;

// ---- Constants ----
struct Size {
  int width, height;
};
inline constexpr Size MIN_SIZE{900, 560};
inline constexpr Size DEFAULT_SIZE{1500, 940};
// How long the page may take to report itself loaded before the window gives up.
inline constexpr double START_TIMEOUT = 30;
inline constexpr std::string_view PROFILE_DIR = "window-webview2";
inline constexpr std::string_view RUNTIME_KEY = "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
inline constexpr std::string_view NATIVE_MARK = "window=native";
inline constexpr std::string_view TITLE = "Tolmar";
// The window's private messages: start moving with the mouse; start sizing
// from the edge in the first parameter (1 left, 2 right, 3 top, 4 top-left,
// 5 top-right, 6 bottom, 7 bottom-left, 8 bottom-right).
inline constexpr win::UINT WM_APP_DRAG = 0x8001;
inline constexpr win::UINT WM_APP_SIZE = 0x8002;
inline constexpr win::WPARAM SC_MOVE_BY_MOUSE = 0xF012;
// Pixels a maximised frameless window leaves free along a self-hiding
// taskbar's edge.
inline constexpr int AUTOHIDE_PX = 2;
// How often the window-state watch asks, and how long a report waits for the
// page's side of the bridge.
inline constexpr double WATCH_PERIOD = 0.15;
inline constexpr double BRIDGE_WAIT = 20;
// The oldest .NET release the Windows host ran on (4.6.2).
inline constexpr std::int64_t DOTNET_RELEASE = 394802;

namespace detail {

// Writes `message`, scrubbed of secrets, as the whole of window.log in the
// root folder; a file-system failure loses the note.
void note(const std::string& message);
// The note's file.
std::string note_path();
// A value read as a general integer conversion reads it: integers as they
// are, fractions cut toward zero, texts of decimal digits with an optional
// sign and blanks around; 64-bit, saturating. nullopt when it does not convert.
std::optional<std::int64_t> to_integer(const json& value);
// Whether a stored flag counts as true: true, a non-zero number, a non-empty
// text, list or object.
bool truthy(const json& value);

}  // namespace detail
}  // namespace tolmar::window
