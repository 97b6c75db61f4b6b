// The desktop's folder chooser and clipboard, in the terms the program's
// folder picker and file copy are written in (app/desktop/): which folder
// dialog (folder_dialog.hpp) the program gets, and which clipboard
// (clipboard.hpp).
//
// Inside the program's own window both are the toolkit's, run on the
// window's loop (the web-view host module, webview.hpp). Without that window
// the folder dialog is the desktop's dialog program (zenity or kdialog) and
// there is no clipboard: the browser window has the page's own.
#pragma once

#include <memory>
#include <string>

#include "app/platform/clipboard.hpp"
#include "app/platform/folder_dialog.hpp"

namespace tolmar::platform {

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
