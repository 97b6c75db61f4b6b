/*
 * Shows a message through zenity or kdialog and waits for it to close, falling back to the error
 * stream. show tries each tool found on the path, with box_command turning text, caption and style
 * into that tool's arguments. When there is no display, no tool works or something throws,
 * console_form's text is written instead. message_boxes() hands out the replacement set by
 * set_message_boxes, or else the real one.
 */
#include "app/platform/msgbox.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/platform/programs.hpp"

namespace tolmar::platform {
namespace {

MessageBoxes g_real;
std::atomic<MessageBoxes*> g_boxes{nullptr};

bool has_display() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(name);
    if (v && *v) return true;
  }
  return false;
}

// The icon is a value in bits 4 to 7, not a set of flags: BOX_WARNING (48) is BOX_ERROR (16) plus
// BOX_QUESTION (32), so compare it whole. BOX_WARNING | BOX_RTL_READING is 0x100030, which masks
// to 0x30, or 48.
unsigned icon_of(unsigned style) { return style & 0xF0; }

}  // namespace

namespace detail {

std::string style_word(unsigned style) {
  switch (icon_of(style)) {
    case BOX_ERROR:
      return "error";
    case BOX_QUESTION:
      return "question";
    case BOX_WARNING:
      return "warning";
    case BOX_INFORMATION:
      return "information";
    default:
      return "message";
  }
}

bool right_to_left(unsigned style) { return (style & BOX_RTL_READING) != 0; }

std::optional<std::vector<std::string>> box_command(const std::string& tool,
                                                    const std::string& text,
                                                    const std::string& caption, unsigned style) {
  const std::string name = std::filesystem::path(tool).filename().string();
  const unsigned icon = icon_of(style);
  if (name == "zenity") {
    // Only the OK button: a question box would offer two.
    const char* kind = icon == BOX_ERROR ? "--error" : icon == BOX_WARNING ? "--warning" : "--info";
    // --no-markup makes zenity show characters such as < and & as they are, where it would
    // otherwise read them as markup.
    return std::vector<std::string>{tool, kind, "--title=" + caption, "--no-markup",
                                    "--text=" + text};
  }
  if (name == "kdialog") {
    std::vector<std::string> argv{tool};
    // The toolkit's own switch for a right-to-left layout.
    if (right_to_left(style)) argv.push_back("-reverse");
    const char* kind = icon == BOX_ERROR ? "--error" : icon == BOX_WARNING ? "--sorry" : "--msgbox";
    argv.insert(argv.end(), {"--title", caption, kind, text});
    return argv;
  }
  return std::nullopt;
}

std::string console_form(const std::string& text, const std::string& caption, unsigned style) {
  return caption + " (" + style_word(style) + (right_to_left(style) ? ", right-to-left" : "") +
         "):\n" + text + "\n";
}

}  // namespace detail

void MessageBoxes::show(const std::string& text, const std::string& caption, unsigned style) {
  try {
    if (has_display()) {
      for (const char* name : {"zenity", "kdialog"}) {
        const std::optional<std::string> tool = programs().find_on_path(name);
        if (!tool) continue;
        // Dereferencing argv below relies on the found path ending in the name asked for, one of
        // the two box_command knows.
        const auto argv = detail::box_command(*tool, text, caption, style);
        // 0 is OK, 1 the box closed by its frame; anything else means it
        // could not be shown (no usable display, a broken tool).
        const int status = programs().start(*argv)->wait();
        // Another status moves on to the next tool, and after kdialog to the error stream.
        if (status == 0 || status == 1) return;
      }
    }
  } catch (...) {
    // Said on the error stream below.
  }
  const std::string said = detail::console_form(text, caption, style);
  std::fwrite(said.data(), 1, said.size(), stderr);
  std::fflush(stderr);
}

MessageBoxes& message_boxes() {
  MessageBoxes* boxes = g_boxes.load();
  return boxes ? *boxes : g_real;
}

void set_message_boxes(MessageBoxes* boxes) { g_boxes.store(boxes); }

}  // namespace tolmar::platform
