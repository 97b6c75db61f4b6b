// The trade screenshots kept in the screenshots folder (paths::shot_dir):
// reading one for the page, removing one, and showing the folder or one
// picture with the desktop's open action.
//
// Every path comes from the page, so each operation is fenced: the path must
// lie inside the screenshots folder by its real path (links resolved),
// compared component by component, and name a picture; an operation acts on
// the real path it checked. Network places are refused before anything
// looks at them.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "app/core/jsonio.hpp"

namespace tolmar::shots {

inline constexpr std::string_view OUTSIDE = "outside the screenshots folder";
inline constexpr std::string_view NOT_A_SCREENSHOT = "not a screenshot";
inline constexpr std::string_view NO_SUCH = "no such screenshot";
inline constexpr std::string_view CANNOT_OPEN = "cannot open a folder on this system";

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

}  // namespace tolmar::shots
