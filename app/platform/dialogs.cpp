#include "app/platform/dialogs.hpp"

#include <atomic>
#include <cstdlib>

#include "app/platform/programs.hpp"
#include "app/platform/webview.hpp"

namespace tolmar::platform {
namespace {

Desktop g_real;
std::atomic<Desktop*> g_desktop{nullptr};

// The desktop's dialog programs, in the order they are tried.
constexpr const char* DIALOG_PROGRAMS[] = {"zenity", "kdialog"};

bool display_set() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

std::optional<std::string> dialog_program() {
  if (!display_set()) return std::nullopt;
  for (const char* name : DIALOG_PROGRAMS) {
    if (std::optional<std::string> found = programs().find_on_path(name)) return found;
  }
  return std::nullopt;
}

WebViewHost* host_with_window() {
  WebViewHost* host = loaded_webview_host();
  return host && host->window_up() ? host : nullptr;
}

// A folder dialog as a dialog program shows it. The program gets its
// settings as arguments of its own (never through a shell, and none that a
// text given here could turn into another option) and prints the chosen
// folder; it ends 0 on a choice and 1 on a cancel. It has no owner window.
class ProgramDialog : public FolderDialog {
 public:
  explicit ProgramDialog(std::string program) : program_(std::move(program)) {}
  std::uint32_t options() override { return options_; }
  void set_options(std::uint32_t options) override { options_ = options; }
  void set_title(const std::string& title) override { title_ = title; }
  void set_ok_label(const std::string& label) override { label_ = label; }
  void set_folder(const std::string& path) override { folder_ = path; }

  bool show(WindowHandle) override {
    std::vector<std::string> argv{program_};
    const bool kde = program_.size() >= 7 && program_.substr(program_.size() - 7) == "kdialog";
    if (kde) {
      argv.push_back("--getexistingdirectory");
      // A start folder is an absolute path, so it never reads as an option.
      if (!folder_.empty() && folder_.front() == '/') argv.push_back(folder_);
      if (!title_.empty()) argv.push_back("--title=" + title_);
    } else {
      argv.insert(argv.end(), {"--file-selection", "--directory"});
      if (!title_.empty()) argv.push_back("--title=" + title_);
      if (!label_.empty()) argv.push_back("--ok-label=" + label_);
      if (!folder_.empty() && folder_.front() == '/') argv.push_back("--filename=" + folder_ + "/");
    }
    const Captured got = programs().run_captured(argv);
    if (got.status == 1) return false;
    if (got.status != 0)
      throw DialogError("the folder dialog ended with " + std::to_string(got.status), got.status);
    result_ = got.out;
    if (!result_.empty() && result_.back() == '\n') result_.pop_back();
    return true;
  }

  std::string result() override { return result_; }
  void release() noexcept override {}

 private:
  std::string program_, title_, label_, folder_, result_;
  std::uint32_t options_ = 0;
};

}  // namespace

bool Desktop::can_pick() { return host_with_window() || dialog_program(); }

std::unique_ptr<FolderDialog> Desktop::folder_dialog() {
  if (WebViewHost* host = host_with_window()) return host->folder_dialog();
  if (const std::optional<std::string> program = dialog_program()) return program_dialog(*program);
  return nullptr;
}

Clipboard* Desktop::clipboard() {
  WebViewHost* host = host_with_window();
  return host ? host->clipboard() : nullptr;
}

std::unique_ptr<FolderDialog> program_dialog(const std::string& program) {
  return std::make_unique<ProgramDialog>(program);
}

Desktop& desktop() {
  Desktop* d = g_desktop.load();
  return d ? *d : g_real;
}

void set_desktop(Desktop* d) { g_desktop.store(d); }

}  // namespace tolmar::platform
