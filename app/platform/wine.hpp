// Windows programs on this system run under wine, each in a prefix: a folder
// that holds the Windows drive (`drive_c`), the users' folders inside it, and
// `dosdevices`, where each drive letter is a link to a folder of this system.
// What the program needs of that: where the prefix is, where the users'
// roaming application-data folders lie in it, and the two ways of writing
// a path (as this system writes it, and as a program in the prefix sees it).
//
// Everything here only looks at texts and folders; nothing is started.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolmar::platform::wine {

// The prefix: WINEPREFIX when it is set and not empty, else `.wine` in the
// home folder.
std::string prefix();

// The roaming application-data folders of the prefix's users:
// drive_c/users/<user>/AppData/Roaming, and `Application Data` where older
// prefixes keep it; those that are folders, sorted by path.
std::vector<std::string> roaming_folders(const std::string& prefix);

// A path as a Windows program wrote it, as a path of this system: `X:\...`
// (or `X:/...`) through the prefix's `dosdevices/x:`, a path beginning with
// `/` as it is; nullopt for anything else. Backslashes become slashes.
std::optional<std::string> host_path(std::string_view windows, const std::string& prefix);

// A path of this system as a program in the prefix sees it: `C:\...` for a
// path inside the prefix's drive_c (or `X:\...` inside its dosdevices/x:),
// else `Z:` and the absolute path, both with backslashes.
std::string windows_path(const std::string& path, const std::string& prefix);

}  // namespace tolmar::platform::wine
