// A folder dialog, as an interface: set up with options, a title, an OK
// label and a start folder, shown for an owner window and released. The
// web-view host module makes the toolkit's (webview.hpp), the desktop's
// dialog programs make another (dialogs.hpp), and dialogs.hpp says which one
// the program gets.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "app/platform/window_list.hpp"

namespace tolmar::platform {

// The dialog's options, as bits.
inline constexpr std::uint32_t FOS_PICKFOLDERS = 0x20;      // folders, not files
inline constexpr std::uint32_t FOS_FORCEFILESYSTEM = 0x40;  // local folders only
inline constexpr std::uint32_t FOS_PATHMUSTEXIST = 0x800;   // the choice must exist

// One folder dialog. Every call but `release` throws a DialogError when the
// dialog refuses it.
class FolderDialog {
 public:
  virtual ~FolderDialog() = default;
  virtual std::uint32_t options() = 0;
  virtual void set_options(std::uint32_t options) = 0;
  virtual void set_title(const std::string& title) = 0;
  virtual void set_ok_label(const std::string& label) = 0;
  // The folder it opens at: an existing directory.
  virtual void set_folder(const std::string& path) = 0;
  // Shows it, modal to `owner` (0: no owner), and blocks until it closes;
  // false when it was cancelled or closed.
  virtual bool show(WindowHandle owner) = 0;
  // The chosen folder's path after a show that answered true; "" for none.
  virtual std::string result() = 0;
  // Lets go of the dialog; never throws.
  virtual void release() noexcept = 0;
};

// A dialog that failed, with the code it failed with.
class DialogError : public std::runtime_error {
 public:
  DialogError(const std::string& what, long code) : std::runtime_error(what), code_(code) {}
  long code() const noexcept { return code_; }

 private:
  long code_;
};

}  // namespace tolmar::platform
