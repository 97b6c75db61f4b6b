// The folder facilities of the desktop: hidden folders, the user's known
// folders and the drives that paths lie on.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolmar::platform {

// Marks a folder hidden. Folders are hidden by their names on this desktop,
// not by an attribute, so this does nothing; it never fails.
void set_hidden(const std::string& path) noexcept;

// The user's own folders as the desktop names them.
enum class KnownFolder { Desktop, Documents, Downloads, Music, Pictures, Videos };

// The folder the desktop keeps for `which`, from the user-dirs file
// (`$XDG_CONFIG_HOME/user-dirs.dirs`, else `~/.config/user-dirs.dirs`);
// nullopt when the file names none. The folder need not exist.
std::optional<std::string> known_folder(KnownFolder which);

// The user's home folder: `HOME`, else the password database's entry.
std::string home_folder();

// The folder of the running executable; empty when it cannot be told.
std::string executable_folder();

// The drive part of a Windows-style path: "C:" for "C:\x" (and "C:x"), the
// server and share for a network path ("\\server\share"), else empty.
std::string windows_drive(std::string_view path);

// Which drives exist. The real one reads the path as this system does: no
// path made absolute here has a drive letter, so none is ever missing.
class Drives {
 public:
  virtual ~Drives() = default;
  // The drive part of `path` made absolute; empty when it has none.
  virtual std::string drive_of(const std::string& path);
  // Whether the root folder of `drive` (a letter and a colon) exists.
  virtual bool root_exists(const std::string& drive);
};

Drives& drives();
// Puts `d` in place of the real drives; nullptr puts them back.
void set_drives(Drives* d);

}  // namespace tolmar::platform
