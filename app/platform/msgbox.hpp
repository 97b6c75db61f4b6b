// Message boxes: a modal box with one OK button, for what must reach the
// person when there is no page to say it in. On this desktop the box is
// shown by zenity or kdialog where one is installed and a display is there;
// otherwise the text goes to the standard error stream, so that it is never
// lost.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tolmar::platform {

// The style bits of a box: one icon, then the direction.
inline constexpr unsigned BOX_ERROR = 16;
inline constexpr unsigned BOX_QUESTION = 32;
inline constexpr unsigned BOX_WARNING = 48;
inline constexpr unsigned BOX_INFORMATION = 64;
inline constexpr unsigned BOX_RIGHT = 0x80000;         // text set against the right edge
inline constexpr unsigned BOX_RTL_READING = 0x100000;  // read from right to left

class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  // Shows `text` under `caption` and returns when the person has closed the
  // box. Never throws.
  virtual void show(const std::string& text, const std::string& caption, unsigned style);
};

MessageBoxes& message_boxes();
// Puts `boxes` in place of the real ones; nullptr puts them back.
void set_message_boxes(MessageBoxes* boxes);

namespace detail {
// The icon's word: "error", "question", "warning", "information" or "message".
std::string style_word(unsigned style);
bool right_to_left(unsigned style);
// The command that shows the box with `tool` (the full path of zenity or
// kdialog); nullopt for another tool.
std::optional<std::vector<std::string>> box_command(const std::string& tool,
                                                    const std::string& text,
                                                    const std::string& caption, unsigned style);
// The box as the error stream gets it.
std::string console_form(const std::string& text, const std::string& caption, unsigned style);
}  // namespace detail

}  // namespace tolmar::platform
