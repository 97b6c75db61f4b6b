// The sentences that tell the user about disk trouble, and how a failure is
// told to be one.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace tolmar::paths {

inline constexpr std::string_view CANNOT_SAVE =
    "Tolmar cannot save anything on this computer's disk right now, so this change will not be "
    "kept. Check that the disk has free space, then try again.";
inline constexpr std::string_view FILE_BUSY =
    "Another program is holding one of Tolmar's files open right now, often an antivirus "
    "scanning it. Wait a moment and try again; if it keeps happening, tell your antivirus to "
    "leave the Tolmar folder alone.";
inline constexpr std::string_view NO_DRIVE =
    "That folder is on a drive this computer cannot see right now. Plug it in, or choose a "
    "folder on this computer.";
inline constexpr std::string_view NAME_TOO_LONG =
    "That name is too long to keep as a file. Give it a shorter name.";

// The sentence for the user when `e` is a refusal of the file system the
// user can act on, else nullopt; told by error numbers and file names only.
std::optional<std::string> disk_said(const std::exception& e, bool writing = true) noexcept;
std::optional<std::string> disk_said(const std::exception_ptr& e, bool writing = true) noexcept;
bool is_disk_trouble(const std::exception& e, bool writing = true) noexcept;

// Whether `path` lies on a drive letter whose root this computer cannot see.
bool drive_gone(const std::string& path) noexcept;
}  // namespace tolmar::paths
