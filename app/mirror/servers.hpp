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
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/jsonio.hpp"

namespace tolmar::paths {

// One history server. `url` is the base address, without surrounding white
// space and without a trailing "/"; a file on it is the base, "/" and the
// file's name. Ids are not unique across sources.
struct MirrorEntry {
  std::string id, name, url;
  bool operator==(const MirrorEntry&) const = default;
};
json to_json(const MirrorEntry& entry);  // {"id", "name", "url"}
json to_json(const std::vector<MirrorEntry>& entries);

inline constexpr std::string_view CUSTOM_ID = "custom";
inline constexpr std::string_view CUSTOM_NAME = "Typed in by hand";
inline constexpr std::string_view NOT_A_WEB_ADDRESS =
    "a mirror is a web address, starting http:// or https://";

// `address` without white space at either end and without trailing "/".
std::string clean_address(std::string_view address);
// Whether the part of `address` before the first ":" is http or https,
// ignoring case.
bool is_web_address(std::string_view address);

// The rows compiled into the build, in their order; a row with no address is
// left out. Only when that leaves none, the single compiled-in address as
// {"main", "History server", ...}.
std::vector<MirrorEntry> baked_mirrors();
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

// A compiled-in row as the build wrote it.
struct CompiledRow {
  std::string id, name, url;
};
// What the build wrote (generated/key.cpp).
std::vector<CompiledRow> built_mirrors();
std::string built_mirror();

// Puts `rows` and `single` in place of what the build wrote, for tests;
// nullopt puts the build's back.
void use_compiled(std::optional<std::vector<CompiledRow>> rows,
                  std::optional<std::string> single = std::nullopt);

// The refusal of an unknown choice: control characters as \u escapes.
std::string unknown_choice_said(std::string_view id);

}  // namespace detail
}  // namespace tolmar::paths
