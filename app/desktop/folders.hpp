// The folder picker: the desktop's own folder chooser, asked for a folder
// the user may move. In the program's window it is the toolkit's chooser,
// modal to the window and on the window's loop; elsewhere the desktop's
// dialog program, with no owner. The dialog always runs on a thread of its
// own ("folder-picker"), so that the request that asked for it and every
// other window keep working while it is open.
//
// `detail::open` is written in the terms of the shell's file dialog (options,
// title, OK label, start folder, show for an owner, release) over the
// platform's FolderDialog, whichever form stands behind it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/errors.hpp"
#include "app/platform/dialogs.hpp"

namespace tolmar::folders {

// Every failure of the picker reaches the user as this one sentence.
inline constexpr std::string_view CANNOT_ASK = "This system would not open the folder picker.";
// How long `ask` waits for the dialog by default, in seconds.
inline constexpr double WAIT = 300;

// The shell dialog's published identifiers, for the record of what the
// dialog is: nothing here makes one from them.
inline constexpr std::string_view CLSID_FileOpenDialog = "{DC1C5A9C-E88A-4DDE-A5A1-60F82A20AEF7}";
inline constexpr std::string_view IID_IFileOpenDialog = "{D57C7288-D4AD-4768-BE02-9D969532D960}";
inline constexpr std::string_view IID_IShellItem = "{43826D1E-E718-42EE-BC55-A1E261C37BFE}";
// The positions of the methods used in the dialog's method table.
inline constexpr int RELEASE_AT = 2, SHOW_AT = 3, SET_OPTIONS_AT = 9, GET_OPTIONS_AT = 10,
                     SET_FOLDER_AT = 12, SET_TITLE_AT = 17, SET_OK_LABEL_AT = 18,
                     GET_RESULT_AT = 20, GET_DISPLAY_NAME_AT = 5;
// What the dialog's Show reports for a cancel.
inline constexpr long E_CANCELLED = -2147023673;

// The picker is unavailable or the dialog failed; its cause, when there is
// one, is the dialog's own failure.
class PickerFailed : public Error {
 public:
  explicit PickerFailed(std::exception_ptr cause = nullptr)
      : Error("RuntimeError", std::string(CANNOT_ASK), std::move(cause)) {}

 protected:
  PickerFailed(std::string kind) : Error(std::move(kind), std::string(CANNOT_ASK)) {}
};
// The dialog was still open when the wait ended.
class PickerTimedOut : public PickerFailed {
 public:
  PickerTimedOut() : PickerFailed("TimeoutError") {}
};

// Whether the picker can be offered: the program's window is up, or a
// dialog program is installed and a display is set. Cheap; no side effect.
bool available();

// Opens the picker at `start` and answers the chosen folder's path, or ""
// when the user cancelled or chose nothing. `owner` is the window the
// dialog is modal to (0: none). Throws PickerFailed when the picker is not
// available or the dialog failed, PickerTimedOut when it is still open after
// `seconds`; the dialog then stays open and its eventual choice is dropped.
// With no `seconds`, the wait is WAIT (or what a test set).
std::string ask(const std::string& start = "", const std::string& title = "",
                const std::string& ok_label = "", std::int64_t owner = 0,
                std::optional<double> seconds = std::nullopt);

namespace detail {

// The blocking half, on the calling thread: makes the dialog, sets it up,
// shows it and reads the answer; the dialog is released whatever happens.
// Throws what the dialog throws (a cancelled show is the empty answer).
std::string open(const std::string& start, const std::string& title, const std::string& ok_label,
                 std::int64_t owner);
// Puts `seconds` in place of WAIT as ask's wait; nullopt puts WAIT back.
void set_wait(std::optional<double> seconds);

}  // namespace detail
}  // namespace tolmar::folders
