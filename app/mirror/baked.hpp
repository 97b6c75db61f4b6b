// The history servers compiled into the build, and the form every server
// entry takes. Both the signed server list (endpoints, which asks these rows
// for a newer list) and the table of known servers (servers) stand on it.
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

// `address` without white space at either end and without trailing "/".
std::string clean_address(std::string_view address);
// Whether the part of `address` before the first ":" is http or https,
// ignoring case.
bool is_web_address(std::string_view address);

// The rows compiled into the build, in their order; a row with no address is
// left out. Only when that leaves none, the single compiled-in address as
// {"main", "History server", ...}.
std::vector<MirrorEntry> baked_mirrors();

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

}  // namespace detail
}  // namespace tolmar::paths
