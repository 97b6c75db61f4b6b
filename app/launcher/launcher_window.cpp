// The port the page is served on, the window it is shown in, and the wait on
// the page's heartbeat while a browser shows it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/core/clock.hpp"
#include "app/core/errors.hpp"
#include "app/core/text.hpp"
#include "app/launcher/launcher.hpp"
#include "app/launcher/window.hpp"
#include "app/log/log.hpp"
#include "app/profile/paths.hpp"
#include "app/routes/folders.hpp"
#include "app/server/heartbeat.hpp"

namespace tolmar::launcher {
namespace fs = std::filesystem;
namespace {

// Binds a socket of its own to 127.0.0.1:`port` (0: the system picks) and
// closes it again: the port bound, or nullopt when the bind was refused for
// any reason. Throws when no socket can be made at all.
//
// The socket is bound as the server binds its own: with SO_REUSEADDR, which
// on this system never lets two sockets share a port but lets a port that
// only the closed connections of the copy before still name be taken. A bare
// bind would count such a port as held for a minute after every run, and
// move each restart off the preferred port.
std::optional<int> try_port(int port) {
  if (port < 0 || port > 65535) return std::nullopt;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw OsError::from_errno("cannot make a socket");
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::optional<int> bound;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    sockaddr_in own{};
    socklen_t len = sizeof own;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &len) == 0)
      bound = ntohs(own.sin_port);
  }
  ::close(fd);
  return bound;
}

// One line on the standard output; a console that is not there is no fault.
void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

bool is_firefox(const std::string& program) {
  return text::lower(fs::path(program).filename().string()).rfind("firefox", 0) == 0;
}

}  // namespace

const std::vector<Browser>& browsers() {
  static const std::vector<Browser>& all = *new std::vector<Browser>{
      {"Chromium", {"chromium", "chromium-browser"}, {}},
      {"Chrome", {"google-chrome", "google-chrome-stable"}, {"/opt/google/chrome/chrome"}},
      {"Edge", {"microsoft-edge", "microsoft-edge-stable"}, {"/opt/microsoft/msedge/msedge"}},
      {"Brave", {"brave-browser", "brave"}, {"/opt/brave.com/brave/brave"}},
      {"Firefox", {"firefox", "firefox-esr"}, {"/usr/lib/firefox/firefox", "/opt/firefox/firefox"}},
  };
  return all;
}

json quiet_prefs() {
  return {
      {"credentials_enable_service", false},
      {"credentials_enable_autosignin", false},
      {"profile",
       {{"password_manager_enabled", false},
        {"password_manager_leak_detection", false},
        {"default_content_setting_values", {{"notifications", 2}}},
        {"exit_type", "Normal"}}},
      {"autofill",
       {{"enabled", false}, {"profile_enabled", false}, {"credit_card_enabled", false}}},
      {"translate", {{"enabled", false}}},
      {"session", {{"restore_on_startup", 5}}},
      {"exited_cleanly", true},
  };
}

// ---- The port ----------------------------------------------------------------

int free_port(int preferred, double wait) {
  // The preferred port is usually held only while the copy before this one
  // lets go of it, so it is waited for before the window's settings, which
  // are kept per port, are given up.
  const double deadline = clock::monotonic() + std::max(0.0, wait);
  for (;;) {
    if (const std::optional<int> port = try_port(preferred)) return *port;
    if (clock::monotonic() >= deadline) break;
    clock::sleep(PORT_PAUSE);
  }
  for (int step = 1; step <= LADDER; ++step) {
    if (const std::optional<int> port = try_port(preferred + step)) {
      const std::string p = std::to_string(preferred), c = std::to_string(*port);
      say("port " + p + " is held by something else; using " + c +
          ". The window's settings are kept per port, so they may look reset once - but " + c +
          " is where it will look next time too.");
      return *port;
    }
  }
  if (const std::optional<int> port = try_port(0)) {
    const std::string p = std::to_string(preferred);
    say("ports " + p + " to " + std::to_string(preferred + LADDER) + " are all held; using " +
        std::to_string(*port) +
        ". Settings the window remembers are kept per port, so they will look reset until " + p +
        " is free again.");
    return *port;
  }
  return preferred;
}

// ---- The window --------------------------------------------------------------

bool open_native_window(const std::string& url) {
  if (paths::window_mode() == "browser") return false;
  try {
    if (!window::available()) return false;
    // The folder picker's dialog is modal to this window.
    server::set_window_finder([] { return static_cast<long long>(window::detail::our_window()); });
    return window::show(url, std::string(WINDOW_TITLE));
  } catch (...) {
    // The browser opens instead; what went wrong goes to the error stream.
    const std::string trace = log::stack_text(std::current_exception());
    std::fputs(trace.c_str(), stderr);
    std::fflush(stderr);
    return false;
  }
}

std::optional<std::string> find_browser() {
  platform::Programs& programs = platform::programs();
  for (const Browser& browser : browsers()) {
    for (const std::string_view name : browser.on_path) {
      if (auto found = programs.find_on_path(std::string(name))) return found;
    }
    for (const std::string_view place : browser.places) {
      if (programs.is_program(std::string(place))) return std::string(place);
    }
  }
  return std::nullopt;
}

std::string launch_page_path() {
  return (fs::path(paths::profile_root()) / ("launch-" + std::to_string(::getpid()) + ".html")).string();
}

std::string launch_page(const std::string& url) {
  // The address is the program's own (loopback, port, key of base64url
  // characters), so it needs no escaping beyond what a JSON text gives it.
  const std::string target = jsonio::dump(json(url));
  const std::string page =
      "<!doctype html>\n<meta charset=\"utf-8\">\n<title>Tolmar</title>\n"
      "<script>location.replace(" + target + ");</script>\n";
  const std::string file = launch_page_path();
  paths::make_folder(paths::profile_root());
  paths::write_aside(file, page);
  return file;
}

void forget_launch_page() noexcept {
  try {
    ::unlink(launch_page_path().c_str());
  } catch (...) {
  }
}

void forget_old_launch_pages(double age) noexcept {
  try {
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    for (const auto& e : fs::directory_iterator(paths::profile_root(), ec)) {
      const std::string name = e.path().filename().string();
      if (!name.starts_with("launch-") || !name.ends_with(".html")) continue;
      const auto written = e.last_write_time(ec);
      if (!ec && std::chrono::duration<double>(now - written).count() > age) fs::remove(e.path(), ec);
    }
  } catch (...) {
  }
}

std::shared_ptr<platform::Process> open_window(const std::string& url) {
  const std::string page = "file://" + launch_page(url);
  const std::optional<std::string> program = find_browser();
  if (!program) {
    platform::programs().open_address(page);
    return nullptr;
  }
  const std::string profile = (fs::path(paths::root()) / "window").string();
  paths::make_folder(profile);
  detail::quieten(profile);
  const bool dark = paths::theme() != "light";

  std::vector<std::string> argv;
  if (is_firefox(*program)) {
    argv = {*program, "-new-window", page};
  } else {
    argv = {*program, "--app=" + page, "--user-data-dir=" + profile};
    if (dark) argv.push_back("--force-dark-mode");
    argv.insert(argv.end(), {"--start-maximized", "--no-first-run", "--no-default-browser-check",
                             "--disable-features=" + std::string(QUIET_FEATURES),
                             "--disable-save-password-bubble", "--disable-session-crashed-bubble",
                             "--disable-infobars"});
    argv.insert(argv.end(), LIGHT_SWITCHES.begin(), LIGHT_SWITCHES.end());
    // The browser's own sandbox will not start under the administrator.
    if (platform::programs().as_administrator()) argv.push_back("--no-sandbox");
  }
  return platform::programs().start(argv);
}

namespace detail {

json& merge(json& into, const json& extra) {
  for (const auto& [name, value] : extra.items()) {
    const auto had = into.find(name);
    if (value.is_object() && had != into.end() && had->is_object()) {
      merge(*had, value);
    } else {
      into[name] = value;
    }
  }
  return into;
}

void quieten(const std::string& profile) {
  // The same file keeps the window's size and place, so the seeded members
  // are merged into it rather than written over it.
  try {
    const fs::path folder = fs::path(profile) / "Default";
    paths::make_folder(folder.string());
    const fs::path file = folder / "Preferences";
    json prefs = json::object();
    std::error_code ec;
    if (fs::exists(file, ec) || ec) {
      std::ifstream in(file, std::ios::binary);
      if (!in) return;
      std::ostringstream raw;
      raw << in.rdbuf();
      if (in.bad()) return;
      const std::string bytes = raw.str();
      if (bytes.rfind("\xEF\xBB\xBF", 0) == 0 || !text::valid_utf8(bytes)) return;
      const std::optional<json> had = jsonio::parse(bytes);
      if (!had) return;
      if (had->is_object()) prefs = *had;
    }
    merge(prefs, quiet_prefs());
    paths::write_aside(file.string(), jsonio::dump(prefs, jsonio::Style{-1, ",", ":", false}));
  } catch (...) {
    // At worst the browser shows its offers.
  }
}

}  // namespace detail

// ---- The wait on the page ------------------------------------------------------

void wait_for_window_to_close(const std::shared_ptr<platform::Process>& window) {
  // Waits are measured on the monotonic clock, so a clock step or a resume
  // from sleep ends nothing.
  const Timings t = timings();
  const double deadline = clock::monotonic() + t.first_beat;
  bool ended = false;
  while (clock::monotonic() < deadline) {
    if (server::heartbeat().seen) break;
    // A browser that ended normally may have handed the page to one already
    // running; one that failed will show nothing.
    if (window && !ended && window->ended()) {
      ended = true;
      if (const int status = window->wait(); status != 0 && !server::heartbeat().seen) {
        throw WindowFailed{status};
      }
    }
    clock::sleep(FIRST_BEAT_PAUSE);
  }
  if (server::heartbeat().seen) forget_launch_page();
  if (!server::heartbeat().seen) {
    if (window) {
      window->wait();
      return;
    }
    // The default browser, and no word from the page: serve until ended from outside.
    log::info("launcher", NO_FIRST_BEAT, {{"waited", t.first_beat}});
    for (;;) clock::sleep(IDLE_PAUSE);
  }

  const bool owned = window && !window->ended();
  for (;;) {
    const server::Heartbeat beat = server::heartbeat();
    const double now = clock::monotonic();
    // A closing beat stands only when nothing follows it: a reload asks again at once.
    if (beat.closed && now - beat.closing_mono > t.close_grace) return;
    if (owned && window->ended() && beat.inflight == 0 &&
        now - beat.last_mono > t.close_grace + 2) {
      return;
    }
    if (beat.inflight == 0 && now - beat.last_mono > t.silence) return;
    clock::sleep(WATCH_PAUSE);
  }
}

}  // namespace tolmar::launcher
