#include "app/profile/disk.hpp"

#include <cerrno>
#include <string>

#include "app/core/errors.hpp"
#include "app/platform/folders.hpp"

namespace tolmar::paths {

bool drive_gone(const std::string& path) noexcept {
  try {
    if (path.find('\0') != std::string::npos) return false;
    const std::string drive = platform::drives().drive_of(path);
    return drive.size() == 2 && drive[1] == ':' && !platform::drives().root_exists(drive);
  } catch (...) {
    return false;
  }
}

std::optional<std::string> disk_said(const std::exception& e, bool writing) noexcept {
  const auto* os = dynamic_cast<const OsError*>(&e);
  if (!os) return std::nullopt;
  const int win = os->winerror();
  // A name past what the file system takes is the user's to shorten, and no
  // trouble of the disk.
  if (os->err() == ENAMETOOLONG) return std::string(NAME_TOO_LONG);
  if (os->err() == ENOSPC || win == WIN_DISK_FULL || win == WIN_HANDLE_DISK_FULL) {
    return std::string(CANNOT_SAVE);
  }
  if (!os->filename()) return std::nullopt;
  if (drive_gone(*os->filename())) return std::string(NO_DRIVE);
  if (win == WIN_SHARING_VIOLATION || win == WIN_LOCK_VIOLATION) return std::string(FILE_BUSY);
  if (win == WIN_ACCESS_DENIED && os->filename2()) return std::string(FILE_BUSY);
  if (writing) return std::string(CANNOT_SAVE);
  if (os->is_permission()) return std::string(FILE_BUSY);
  return std::nullopt;
}

std::optional<std::string> disk_said(const std::exception_ptr& e, bool writing) noexcept {
  try {
    if (e) std::rethrow_exception(e);
  } catch (const std::exception& caught) {
    return disk_said(caught, writing);
  } catch (...) {
  }
  return std::nullopt;
}

bool is_disk_trouble(const std::exception& e, bool writing) noexcept {
  return disk_said(e, writing).has_value();
}

}  // namespace tolmar::paths
