// The prop firms' rule sets the page offers as starting points for a prop
// challenge. They are data with a date on them, not an authority: the page
// shows every field and lets the user change each one.
#pragma once

#include <array>
#include <string_view>

#include "app/core/jsonio.hpp"

namespace tolmar::prop {

// The year and month the presets were last checked against the firm's rules.
inline constexpr std::string_view CHECKED = "2026-09";
// The account sizes the page offers, in this order.
inline constexpr std::array<int, 6> SIZES = {5000, 10000, 25000, 50000, 100000, 200000};
// Minutes ahead of UTC at which the firm's trading day is counted, and its
// summer-time rule (one hour more during European summer time).
inline constexpr int DAY_OFFSET_MIN = 120;
inline constexpr std::string_view DAY_SUMMER = "eu";

// {checked, sizes, presets}, the same content at every call. Every
// percentage in a preset is a fraction: 0.05 is five per cent.
const json& presets();

}  // namespace tolmar::prop
