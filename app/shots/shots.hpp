// The trade screenshots kept in the screenshots folder (paths::shot_dir):
// saving the pictures the page draws (a trade's chart, a share card), putting
// a card on the clipboard as a file, reading one for the page, removing one,
// and showing the folder or one picture with the desktop's open action.
//
// A picture comes as a data URL whose head is not trusted: its bytes decide
// whether it is a PNG or a JPEG. It is written under a hidden temporary name
// first and given its real name only once it is whole, never over a name
// that is taken.
//
// Every path comes from the page, so each operation is fenced: the path must
// lie inside the screenshots folder by its real path (links resolved),
// compared component by component, and name a picture; an operation acts on
// the real path it checked. Network places are refused before anything
// looks at them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/jsonio.hpp"

namespace tolmar::shots {

inline constexpr std::string_view OUTSIDE = "outside the screenshots folder";
inline constexpr std::string_view NOT_A_SCREENSHOT = "not a screenshot";
inline constexpr std::string_view NO_SUCH = "no such screenshot";
inline constexpr std::string_view CANNOT_OPEN = "cannot open a folder on this system";
inline constexpr std::string_view NO_IMAGE = "no image data";
inline constexpr std::string_view NOT_A_PICTURE = "That is not a PNG or JPEG picture.";
inline constexpr std::string_view TOO_LARGE = "That picture is too large to keep.";
inline constexpr std::string_view UNREADABLE = "That picture could not be read.";

// The most bytes of one picture kept.
inline constexpr std::size_t MOST_BYTES = 8 * 1024 * 1024;
// The longest file-safe symbol in a screenshot's name.
inline constexpr std::size_t SYMBOL_CUT = 48;

// The picture kinds that are served, by extension (in lower case).
struct Servable {
  std::string_view extension;
  std::string_view type;
};
inline constexpr std::array<Servable, 3> SERVABLE = {{
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".png", "image/png"},
}};

struct Picture {
  std::string bytes;
  std::string type;
};

// The fence before `reveal`: "" for the screenshots folder itself (the
// empty text or its own path), else the real path of an existing picture
// inside it. Refusals (Refusal) name what was wrong.
std::string revealable(const std::string& path);
// Opens the folder ("") or one picture in it; {"ok": true, "opened": path}.
// The folder is made when it is missing and asked for.
json reveal(const std::string& path);
// Deletes one picture; {"ok": true, "gone": whether a file was deleted}.
json remove(const std::string& path);
// One picture's bytes and type.
Picture read(const std::string& path);

// The values come from the page as they were sent, of any JSON type; each
// is read here (see detail) and a value of the wrong kind takes its default.
//
// Writes a trade's screenshot into the screenshots folder (made when
// missing): "<symbol>_<open time, UTC>[_<ticket>]_<entry|exit|partial>" and
// the picture's extension, "_2", "_3" ... before it when the name is taken.
// Answers {"path", "name", "dir"}. Refusals: NO_IMAGE, UNREADABLE,
// NOT_A_PICTURE, TOO_LARGE; disk trouble throws OsError.
json save(const json& symbol, const json& open_time, const json& which, const json& data_url,
          const json& ticket = json());
// Writes a share card beside the screenshots: "Tolmar_<journal|analysis>_
// <fa|en>_<UTC now>" and the extension, under the same rule. Answers as save.
json card(const json& kind, const json& lang, const json& data_url);
// Replaces the share file "Tolmar_<kind>_<lang>.<ext>" in the profile's
// share folder with the card and puts it on the clipboard, a PNG with its
// picture beside it. Answers the clipboard's result with "path" and "name"
// of the file; only the picture's refusals and disk trouble throw.
json to_clipboard(const json& kind, const json& lang, const json& data_url);

namespace detail {

struct Decoded {
  std::string bytes;
  std::string_view extension;  // ".png" or ".jpg"
};
// The picture of a data URL, by its bytes.
Decoded decode(const json& data_url);
// A symbol made safe for a file name.
std::string safe_symbol(const json& symbol);
// The open time as unix seconds: a number, or a text holding one, from 1 to
// the end of year 9999; nullopt otherwise.
std::optional<std::int64_t> open_seconds(const json& open_time);
// The ticket's digits: ASCII digits, or a whole number of 0 or more.
std::optional<std::string> ticket_digits(const json& ticket);
// "entry", "exit" or "partial".
std::string_view which_word(const json& which);
// "journal" or "analysis"; "fa" or "en".
std::string_view kind_word(const json& kind);
std::string_view lang_word(const json& lang);
// The screenshot's name without its extension.
std::string shot_stem(const json& symbol, const json& open_time, const json& which, const json& ticket);

}  // namespace detail

}  // namespace tolmar::shots
