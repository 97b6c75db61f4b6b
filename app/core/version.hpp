// Which version this copy is, and the one order of versions.
#pragma once

#include <array>
#include <string_view>

namespace tolmar::version {

// Set by the release step only.
inline constexpr std::string_view VERSION = "1.1.116";

using Triple = std::array<long long, 3>;

// The triple of a version text: the first three pieces between points, each
// a whole decimal number or else 0. An empty text stands for VERSION.
Triple as_tuple(std::string_view text = {});

// Whether `offered` is a later version than `than` (VERSION when empty).
bool newer(std::string_view offered, std::string_view than = {});

}  // namespace tolmar::version
