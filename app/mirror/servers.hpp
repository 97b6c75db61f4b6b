// The history servers the program knows, the choice among them and the
// order in which every caller tries them.
//
// The table has three sources, in this order: an address typed in by hand
// (the setting `mirror`), the signed server list this copy verified and holds
// (endpoints::cached), and the rows compiled into the build. The first entry
// with a given address wins, so a compiled-in row leaves the table only when
// an earlier entry has its address.
//
// Nothing is held in memory: every call reads config.json and the held list
// again. The setters read, change and write config.json under its one lock.
// The compiled-in rows themselves stand in baked.hpp, below the signed list.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/jsonio.hpp"
#include "app/mirror/baked.hpp"

namespace tolmar::paths {

inline constexpr std::string_view CUSTOM_ID = "custom";
inline constexpr std::string_view CUSTOM_NAME = "Typed in by hand";
inline constexpr std::string_view NOT_A_WEB_ADDRESS =
    "a mirror is a web address, starting http:// or https://";

// Every server known, in table order.
std::vector<MirrorEntry> mirrors();
// The stored choice, "auto" when none is stored.
std::string mirror_choice();
// The servers to try, best first: every entry of an explicit choice (or the
// table's first entry alone when the choice names none); with "auto", the
// hand-typed entry, then those of the last server that delivered, then the
// rest in table order.
std::vector<MirrorEntry> mirror_order();
// The address of the first server to try; empty when there is none.
std::string mirror();

// Stores and answers the choice (nullopt or empty means "auto", white space
// trimmed); refuses an id that names no server, "no history server called
// '<id>'", before it takes the lock.
std::string set_mirror_choice(std::optional<std::string_view> id);
// Stores and answers the cleaned hand-typed address; an empty one (or
// nullopt) removes it. Refuses an address that is not http or https with
// NOT_A_WEB_ADDRESS. The address is stored with its case as typed.
std::string set_mirror(std::optional<std::string_view> url);
// Notes the server that delivered, so the next download starts there; no
// write when it is already the one noted.
void remember_mirror(std::string_view id);

namespace detail {

// The refusal of an unknown choice: control characters as \u escapes.
std::string unknown_choice_said(std::string_view id);

}  // namespace detail
}  // namespace tolmar::paths
