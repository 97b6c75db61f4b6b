// The event log: the one record of what the program did and what went wrong.
// Writing an event never throws and never reports a failure.
#pragma once

#include <functional>
#include <string_view>

#include "app/jsonio.hpp"

namespace tolmar::log {

// Each writes one row: its level, the area of the program it comes from, a
// message in plain words and the named values of `data` (an object).
void info(std::string_view area, std::string_view msg, const json& data = json::object()) noexcept;
void warn(std::string_view area, std::string_view msg, const json& data = json::object()) noexcept;
void error(std::string_view area, std::string_view msg, const json& data = json::object()) noexcept;

namespace detail {
// Hands every row, as an object, to `sink` as well; an empty sink stops that.
void set_sink(std::function<void(const json&)> sink);
}  // namespace detail

}  // namespace tolmar::log
