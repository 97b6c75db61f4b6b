// The program's own desktop window: a frameless web-view window showing the
// page. Asking whether this machine can host it costs nothing; only a yes
// loads the web-view host.
//
// This desktop has no web-view host for the program yet, so the window is
// never available and the launcher shows the page in a browser instead. A
// host puts itself in place with set_host.
#pragma once

#include <string>

namespace tolmar::window {

// How long the page may take to report itself loaded before the window gives up.
inline constexpr double START_TIMEOUT = 30;

// Whether this machine can open the web-view window.
bool available();
// Opens the window on `url` titled `title` and blocks until it has been
// closed. True when a window was shown and has since been closed; false when
// none could be made or the page did not load in time, in which case the
// caller opens the browser instead.
bool show(const std::string& url, const std::string& title);

// The web-view host behind available and show.
class Host {
 public:
  virtual ~Host() = default;
  virtual bool available() = 0;
  virtual bool show(const std::string& url, const std::string& title) = 0;
};
// Puts `host` in place; nullptr leaves the machine without one.
void set_host(Host* host);

}  // namespace tolmar::window
