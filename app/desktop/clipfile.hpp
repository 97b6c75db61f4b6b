// Files on the clipboard the way the file manager's Copy puts them, with a
// PNG picture beside them: a paste into a chat program sends the file itself,
// a paste into a folder copies it, a paste into a place that takes pictures
// gets the picture.
//
// Written over the platform's Clipboard (open, empty, register a format, set
// a payload, close). In the program's window the payloads are offered
// together by the toolkit: the file list as "text/uri-list", the drop effect
// as the file managers' copied-files list beginning "copy", the picture as
// "image/png", all kept by a clipboard manager after the program ends.
// Callers hand over only files the program wrote itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/jsonio.hpp"

namespace tolmar::clipfile {

inline constexpr std::uint32_t DROPEFFECT_COPY = 1;
inline constexpr int TRIES = 6;

inline constexpr std::string_view NOTHING = "nothing to copy";
inline constexpr std::string_view GONE = "that file is not there any more";
inline constexpr std::string_view NO_CLIPBOARD = "the clipboard is only done this way on Windows";
inline constexpr std::string_view HELD = "another program is holding the clipboard";
inline constexpr std::string_view NO_MEMORY = "could not get memory for the clipboard";
inline constexpr std::string_view LIST_REFUSED = "this system refused the file list";

// Puts the files (each non-empty entry made absolute, in order) on the
// clipboard, and `png` beside them when it is given and not empty. Opening
// is tried `tries` times, pausing 0.05 s times the attempt after each
// failure. Never throws: {"ok": true, "files", "picture"} or {"ok": false,
// "error"}.
json copy_files(const std::vector<std::string>& paths, int tries = TRIES,
                const std::optional<std::string>& png = std::nullopt);

namespace detail {

// The file list in the form another desktop's clipboard holds it: a
// 20-byte header (offset of the names 20, no point, wide names), then each
// path in UTF-16LE with one NUL unit, then one more NUL unit.
std::string hdrop_bytes(const std::vector<std::string>& paths);
// The files' addresses, "file://" and each path with every byte outside the
// unreserved characters and "/" percent-escaped.
std::vector<std::string> file_addresses(const std::vector<std::string>& paths);
// The list as "text/uri-list": each address and CR LF.
std::string uri_list(const std::vector<std::string>& addresses);
// The drop effect: "copy", then each address on a line of its own.
std::string copied_files(const std::vector<std::string>& addresses);

}  // namespace detail
}  // namespace tolmar::clipfile
