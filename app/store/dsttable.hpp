// The daylight-saving table of the chart clocks whose summer time follows no
// fixed rule of Sundays: Tehran, Sydney and Chicago. For each rule name, the
// instants at which its zone's offset from UTC changed or will change from
// 1990 through 2037, and the offset from each instant on.
//
// The rows are listed from the time-zone database when the program is built
// (tools/make_dsttable.cpp), which writes this copy and the page's copy
// (web/core/dsttable.js) from the one list, so the two always agree.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace tolmar::dsttable {

struct Row {
  std::int64_t t;  // unix seconds of the change
  int minutes;     // minutes ahead of UTC from then on
};

struct Rule {
  std::string_view name;  // the rule's name in a chart clock rule text
  std::string_view zone;  // the zone of the database it was listed from
  std::span<const Row> rows;
};

// "ir", "au" and "usc", each with its rows in ascending time.
extern const std::array<Rule, 3> DST;
// The version of the database the rows were listed from.
extern const std::string_view TZDATA_VERSION;

// The rows of the rule `name`; empty for a name the table lacks.
std::span<const Row> rows_of(std::string_view name);

}  // namespace tolmar::dsttable
