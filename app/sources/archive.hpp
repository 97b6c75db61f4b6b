// The one text member of a ZIP archive that a public source answered with.
//
// The archive is read in memory: no member name ever becomes a path, and a
// member that states a size past the caller's limit is refused before a
// byte of it is inflated (the reader also stops one that inflates past its
// stated size).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolmar::archive {

// Bytes of the largest text member any source's archive holds, with room
// to spare (a HistData year is about 20 MB, a month of minutes 8 MB).
inline constexpr std::size_t MOST_CSV = 64u << 20;

// The text of the csv member of the ZIP `body`: the member named `name`,
// else the first whose name ends in ".csv" in any case. Throws
// net::WrongAnswer with `what` followed by ": the answer is not an archive"
// (the body is no ZIP at all), ": the archive is damaged", ": the archive
// holds no csv", or ": the csv is larger than any such file" (past `most`).
std::string csv_member(std::string body, std::string_view name, const std::string& what,
                       std::size_t most = MOST_CSV);

namespace detail {

// Which of `names` csv_member reads: `name`, else the first ending in ".csv".
std::optional<std::string> pick(const std::vector<std::string>& names, std::string_view name);

}  // namespace detail
}  // namespace tolmar::archive
