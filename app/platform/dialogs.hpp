// The desktop's folder chooser and clipboard, in the terms the program's
// folder picker and file copy are written in (app/desktop/): a folder dialog
// set up with options, a title, an OK label and a start folder, shown for an
// owner window and released; a clipboard opened, emptied, given payloads
// under formats and closed.
//
// Inside the program's own window both are the toolkit's, run on the
// window's loop (the web-view host module, webview.hpp). Without that window
// the folder dialog is the desktop's dialog program (zenity or kdialog) and
// there is no clipboard: the browser window has the page's own.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/platform/toplevel.hpp"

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

// The clipboard, opened by one thread at a time.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // False when it cannot be had now (another holds it).
  virtual bool open() = 0;
  // Takes everything off it.
  virtual bool empty() = 0;
  // The number of a named format; 0 when it has none here.
  virtual std::uint32_t register_format(const std::string& name) = 0;
  // Puts `payload` on under `format`; false when refused.
  virtual bool set(std::uint32_t format, std::string payload) = 0;
  // Lets go of it; what was set is offered from now on.
  virtual void close() = 0;
};

// The standard format of a file list.
inline constexpr std::uint32_t CF_HDROP = 15;
// The names of the drop effect's and the picture's formats.
inline constexpr std::string_view DROP_EFFECT_FORMAT = "Preferred DropEffect";
inline constexpr std::string_view PNG_FORMAT = "PNG";

class Desktop {
 public:
  virtual ~Desktop() = default;
  // Whether a folder dialog can be made: the program's window is up, or a
  // dialog program is installed and a display is set.
  virtual bool can_pick();
  // A new dialog; nullptr when none can be made.
  virtual std::unique_ptr<FolderDialog> folder_dialog();
  // The clipboard; nullptr where the program cannot reach one.
  virtual Clipboard* clipboard();
};

Desktop& desktop();
// Puts `d` in place of the real desktop; nullptr puts it back.
void set_desktop(Desktop* d);

// The folder dialog of the desktop's dialog program `program` (a full path
// of zenity or kdialog): its answer is read from the program's output.
std::unique_ptr<FolderDialog> program_dialog(const std::string& program);

}  // namespace tolmar::platform
