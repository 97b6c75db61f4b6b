// The frame of the desktop window (see window_frame.hpp).
#include "app/launcher/window_frame.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "app/log/log.hpp"
#include "app/platform/registry.hpp"
#include "app/platform/toplevel.hpp"
#include "app/platform/windowops.hpp"
#include "app/profile/paths.hpp"

namespace tolmar::window {
namespace {

using platform::window_ops;

std::atomic<bool> g_declared{false};

// The registry places of the runtime, in the order they are asked.
struct Place {
  platform::RegistryRoot root;
  std::string_view path;
};
constexpr std::array<Place, 3> RUNTIME_PLACES = {{
    {platform::RegistryRoot::LOCAL_MACHINE,
     "SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\"},
    {platform::RegistryRoot::LOCAL_MACHINE, "SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\"},
    {platform::RegistryRoot::CURRENT_USER, "SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\"},
}};

// The frameless window procedure: it answers the page's two private
// messages and the size calculation, and hands the rest to the procedure it
// replaced.
class Frameless : public platform::WindowProcedure {
 public:
  explicit Frameless(win::LRESULT previous) : previous_(previous) {}

  win::LRESULT operator()(win::HWND hwnd, win::UINT msg, win::WPARAM wparam,
                          win::LPARAM lparam) override {
    platform::WindowOps& ops = window_ops();
    if (msg == WM_APP_DRAG) {
      ops.release_capture();
      ops.send_message(hwnd, win::WM_SYSCOMMAND, SC_MOVE_BY_MOUSE, 0);
      return 0;
    }
    if (msg == WM_APP_SIZE && wparam >= 1 && wparam <= 8) {
      ops.release_capture();
      ops.send_message(hwnd, win::WM_SYSCOMMAND, win::SC_SIZE | wparam, 0);
      return 0;
    }
    if (msg == win::WM_NCCALCSIZE && wparam != 0) {
      auto* params = reinterpret_cast<win::NCCALCSIZE_PARAMS*>(lparam);
      if (ops.is_zoomed(hwnd)) {
        params->rgrc[0] =
            detail::client_area(params->rgrc[0], true, frame_thickness(hwnd), autohide_edges());
      }
      return 0;
    }
    return ops.call_window_proc(previous_, hwnd, msg, wparam, lparam);
  }

 private:
  const win::LRESULT previous_;
};

// Every frameless procedure ever installed: the desktop keeps only their
// addresses, so none is ever freed.
std::mutex g_alive_lock;
std::vector<std::unique_ptr<Frameless>>& alive() {
  static auto& all = *new std::vector<std::unique_ptr<Frameless>>();
  return all;
}

std::int64_t add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? INT64_MAX : INT64_MIN;
}

std::int32_t clamp32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

const std::map<std::string_view, Bar> BARS = {
    {"dark", {"#1b1d20", "#ebebec", "#464b54"}},
    {"light", {"#f3f4f4", "#212324", "#b7babd"}},
};

// ---- Runtime detection ----------------------------------------------------------

std::string runtime_version() {
  for (const Place& place : RUNTIME_PLACES) {
    try {
      const auto value = platform::registry().read(
          place.root, std::string(place.path) + std::string(RUNTIME_KEY), "pv");
      if (!value) continue;
      const std::string version = std::holds_alternative<std::string>(*value)
                                      ? std::get<std::string>(*value)
                                      : std::to_string(std::get<std::int64_t>(*value));
      if (!version.empty() && version != "0.0.0.0") return version;
    } catch (...) {
      // A place that cannot be read: the next one.
    }
  }
  return "";
}

bool has_dotnet() {
  try {
    const auto value = platform::registry().read(platform::RegistryRoot::LOCAL_MACHINE,
                                                 platform::FRAMEWORK_KEY, "Release");
    if (!value) return false;
    const json data = std::holds_alternative<std::string>(*value)
                          ? json(std::get<std::string>(*value))
                          : json(std::get<std::int64_t>(*value));
    const std::optional<std::int64_t> release = detail::to_integer(data);
    return release && *release >= DOTNET_RELEASE;
  } catch (...) {
    return false;
  }
}

// ---- Frame metrics --------------------------------------------------------------

int frame_thickness(win::HWND hwnd) {
  platform::WindowOps& ops = window_ops();
  std::uint32_t dpi = ops.get_dpi_for_window(hwnd);
  if (dpi == 0) dpi = 96;
  const bool caption = (ops.get_window_long(hwnd, win::GWL_STYLE) & win::WS_CAPTION) != 0;
  return ops.get_system_metrics_for_dpi(win::SM_CXSIZEFRAME, dpi) +
         ops.get_system_metrics_for_dpi(win::SM_CXPADDEDBORDER, dpi) - (caption ? 0 : 1);
}

std::set<int> autohide_edges() {
  try {
    platform::WindowOps& ops = window_ops();
    win::APPBARDATA state{};
    state.cbSize = sizeof(win::APPBARDATA);
    if ((ops.sh_app_bar_message(win::ABM_GETSTATE, &state) & win::ABS_AUTOHIDE) == 0) return {};
    std::set<int> edges;
    for (std::uint32_t edge = 0; edge < 4; ++edge) {
      win::APPBARDATA ask{};
      ask.cbSize = sizeof(win::APPBARDATA);
      ask.uEdge = edge;
      if (ops.sh_app_bar_message(win::ABM_GETAUTOHIDEBAREX, &ask) != 0) {
        edges.insert(static_cast<int>(edge));
      }
    }
    return edges;
  } catch (...) {
    return {};
  }
}

// ---- The frame ------------------------------------------------------------------

bool take_the_frame_off(win::HWND hwnd) {
  if (hwnd == 0) return false;
  try {
    detail::declare();
    platform::WindowOps& ops = window_ops();
    const win::LRESULT previous = ops.get_window_long_ptr(hwnd, win::GWLP_WNDPROC);
    if (previous == 0) return false;
    Frameless* procedure = nullptr;
    {
      const std::lock_guard<std::mutex> hold(g_alive_lock);
      alive().push_back(std::make_unique<Frameless>(previous));
      procedure = alive().back().get();
    }
    ops.set_window_long_ptr(hwnd, win::GWLP_WNDPROC, platform::address_of(procedure));
    ops.set_window_pos(
        hwnd, 0, 0, 0, 0, 0,
        win::SWP_FRAMECHANGED | win::SWP_NOMOVE | win::SWP_NOSIZE | win::SWP_NOZORDER);
    win::RECT r{};
    ops.get_window_rect(hwnd, &r);
    const int width = r.right - r.left, height = r.bottom - r.top;
    ops.set_window_pos(hwnd, 0, 0, 0, width, height + 1, win::SWP_NOMOVE | win::SWP_NOZORDER);
    ops.set_window_pos(hwnd, 0, 0, 0, width, height, win::SWP_NOMOVE | win::SWP_NOZORDER);
    return true;
  } catch (...) {
    detail::note(log::stack_text(std::current_exception()));
    return false;
  }
}

// ---- Title-bar colours ----------------------------------------------------------

void paint_title_bar(win::HWND hwnd, const std::string& mode) {
  if (hwnd == 0) return;
  const std::string theme = mode.empty() ? paths::theme() : mode;
  const auto row = BARS.find(theme);
  const Bar& bar = row != BARS.end() ? row->second : BARS.at("dark");
  const std::int32_t dark = theme == "light" ? 0 : 1;
  try {
    platform::WindowOps& ops = window_ops();
    ops.dwm_set_window_attribute(hwnd, win::DWMWA_USE_IMMERSIVE_DARK_MODE, &dark, 4);
    for (const auto& [attribute, colour] : {std::pair{win::DWMWA_CAPTION_COLOR, bar.caption},
                                            {win::DWMWA_TEXT_COLOR, bar.text},
                                            {win::DWMWA_BORDER_COLOR, bar.border}}) {
      const auto value = static_cast<std::int32_t>(detail::colorref(colour));
      ops.dwm_set_window_attribute(hwnd, attribute, &value, 4);
    }
  } catch (...) {
    // A strip of the wrong colour is a blemish, never a failure.
  }
}

// ---- The window box -------------------------------------------------------------

void remember_box(win::HWND hwnd) {
  if (hwnd == 0) return;
  try {
    win::PLACEMENT placement{};
    placement.length = sizeof(win::PLACEMENT);
    if (!window_ops().get_window_placement(hwnd, &placement)) return;
    const win::RECT& r = placement.rcNormalPosition;
    paths::set_window_box(json{{"x", r.left},
                               {"y", r.top},
                               {"w", std::int64_t{r.right} - r.left},
                               {"h", std::int64_t{r.bottom} - r.top},
                               {"maximized", placement.showCmd == win::SW_SHOWMAXIMIZED}});
  } catch (...) {
    // The box stays what it was.
  }
}

std::optional<Box> work_area(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) {
  try {
    platform::WindowOps& ops = window_ops();
    const win::RECT rect{clamp32(x), clamp32(y), clamp32(add(x, w)), clamp32(add(y, h))};
    const win::HMONITOR monitor = ops.monitor_from_rect(rect, win::MONITOR_DEFAULTTONEAREST);
    if (monitor == 0) return std::nullopt;
    win::MONITORINFO info{};
    info.cbSize = sizeof(win::MONITORINFO);
    if (!ops.get_monitor_info(monitor, &info)) return std::nullopt;
    const win::RECT& a = info.rcWork;
    return Box{a.left, a.top, std::int64_t{a.right} - a.left, std::int64_t{a.bottom} - a.top};
  } catch (...) {
    return std::nullopt;
  }
}

Box fit_to_screen(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) {
  const std::optional<Box> area = work_area(x, y, w, h);
  if (!area) return {x, y, w, h};
  const auto [ax, ay, aw, ah] = *area;
  w = std::max<std::int64_t>(MIN_SIZE.width, std::min(w, aw));
  h = std::max<std::int64_t>(MIN_SIZE.height, std::min(h, ah));
  // The area's own numbers are 32-bit, so these stay in range.
  x = std::max(ax, std::min(x, ax + aw - w));
  y = std::max(ay, std::min(y, ay + ah - h));
  return {x, y, w, h};
}

namespace detail {

std::uint32_t colorref(std::string_view hex_colour) {
  while (!hex_colour.empty() && hex_colour.front() == '#') hex_colour.remove_prefix(1);
  std::uint32_t parts[3] = {};
  for (int i = 0; i < 3; ++i) {
    const std::string_view pair =
        hex_colour.substr(std::min<std::size_t>(2 * i, hex_colour.size()), 2);
    if (pair.empty()) throw std::invalid_argument("a colour needs six hexadecimal digits");
    std::uint32_t v = 0;
    for (const char c : pair) {
      int d = -1;
      if (c >= '0' && c <= '9') d = c - '0';
      if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      if (d < 0)
        throw std::invalid_argument("not a hexadecimal colour: " + std::string(hex_colour));
      v = v * 16 + static_cast<std::uint32_t>(d);
    }
    parts[i] = v;
  }
  return parts[2] << 16 | parts[1] << 8 | parts[0];
}

void declare() {
  if (g_declared.load()) return;
  if (!platform::webview_host())
    throw std::runtime_error("the web-view host module cannot be loaded");
  g_declared.store(true);
}

void forget_declared() { g_declared.store(false); }

win::HWND our_window(platform::WebWindow* window) {
  platform::WindowOps& ops = window_ops();
  if (window) {
    try {
      const win::HWND own = window->native_handle();
      if (own != 0 && ops.is_window(own)) return own;
    } catch (...) {
      // The desktop walk decides.
    }
  }
  platform::TopWindows& windows = platform::top_windows();
  const std::uint32_t self = ops.get_current_process_id();
  std::pair<std::int64_t, win::HWND> best{-1, 0};
  for (const platform::WindowHandle w : windows.list()) {
    if (windows.process(w) != self || !windows.visible(w)) continue;
    win::RECT r{};
    ops.get_window_rect(w, &r);
    const std::int64_t area = (std::int64_t{r.right} - r.left) * (std::int64_t{r.bottom} - r.top);
    best = std::max(best, std::pair{area, w});
  }
  return best.second;
}

win::RECT client_area(win::RECT proposed, bool zoomed, int thickness, const std::set<int>& edges) {
  if (!zoomed) return proposed;
  const int inset = thickness - 1;
  proposed.left += inset;
  proposed.top += inset;
  proposed.right -= inset;
  proposed.bottom -= inset;
  for (const int edge : edges) {
    if (edge == 0) {
      proposed.left += AUTOHIDE_PX;
    } else if (edge == 1) {
      proposed.top += AUTOHIDE_PX;
    } else if (edge == 2) {
      proposed.right -= AUTOHIDE_PX;
    } else {
      proposed.bottom -= AUTOHIDE_PX;
    }
  }
  return proposed;
}

std::size_t procedures_alive() {
  const std::lock_guard<std::mutex> hold(g_alive_lock);
  return alive().size();
}

}  // namespace detail
}  // namespace tolmar::window
