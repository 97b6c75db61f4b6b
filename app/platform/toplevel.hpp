// The desktop's top-level windows, as far as the program needs them: a
// second launch finds the running copy's window by its caption and brings
// it forward, and the window finds its own among them by their owner. The
// display's own list is read by the web-view host module (webview.hpp); with
// no module or no display there is no list, and the search finds nothing.
#pragma once

#include "app/platform/window_list.hpp"

namespace tolmar::platform {

TopWindows& top_windows();
// Puts `windows` in place of the real ones; nullptr puts them back.
void set_top_windows(TopWindows* windows);

}  // namespace tolmar::platform
