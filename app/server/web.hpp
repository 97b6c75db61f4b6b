// The page's own files on the loopback server.
//
// Every admitted request outside /api/ ends here: /news.json from the held
// news calendar (an empty one while none is held), /custom/<file> from the
// user's indicator modules, and every other path from the page, either from
// the packed copy or from the page folder on disk.
//
// The packed copy is made at build time by tools/webpack from web/ (see
// app/server/webpack.hpp) and linked into the product build only: a generated
// source hands its text to keep_blob while the program starts. A built copy
// serves the packed copy, decided on the first request for a page file and
// kept for the run; when it cannot be opened (missing, damaged) the folder
// serves instead and the decision is not retried. A run from the source tree
// always serves the folder, so an edited file shows after a reload.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/zip.hpp"
#include "app/server/server.hpp"

namespace tolmar::web {

// Content types by lower-case file extension; every other extension (the
// .woff2 typeface files among them) is sent as bytes.
struct MimeRow {
  std::string_view extension;
  std::string_view type;
};
inline constexpr std::array<MimeRow, 7> MIME = {{
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".ico", "image/x-icon"},
    {".json", "application/json; charset=utf-8"},
}};
inline constexpr std::string_view BYTES_TYPE = "application/octet-stream";
inline constexpr std::string_view SCRIPT_TYPE = "text/javascript; charset=utf-8";
// What /news.json answers while no calendar is held in the data root.
inline constexpr std::string_view NO_NEWS = "{\"events\": []}";

// The type of a file by the extension of its last path component (from its
// last ".", lower-cased).
std::string_view mime_of(std::string_view name);

// Keeps the packed page the build made: standard base64 of a zlib stream of
// a ZIP of web/. Called by the generated source while the program starts;
// answers true.
bool keep_blob(std::string_view blob);
// The archive's bytes of a packed page: base64-decoded, then inflated.
// Throws zip::Damaged when either step fails.
std::string unpack(std::string_view blob);

// Answers one admitted request for `path` (percent-decoded, without query or
// fragment, not under /api/), whatever its method, with status 200 and the
// whole file; throws NotFound for what is not there, Refusal for a module
// name the indicator folder refuses, and what reading a file raised.
void static_file(server::Handler& h, const std::string& path);

namespace detail {

// The decision on the packed copy: the open archive, or null when the folder
// serves. Taken on the first call and kept.
std::shared_ptr<const zip::Reader> packed_web();
// The page folder on disk (paths::web_dir, fixed on first use).
std::string folder();
// Forgets the decision; the next page file decides again as a built copy
// when `frozen`, with `blob` in place of the build's own packed page and
// `folder` in place of the page folder when given.
void decide_again(bool frozen, std::optional<std::string> blob = std::nullopt,
                  std::optional<std::string> folder = std::nullopt);

}  // namespace detail
}  // namespace tolmar::web
