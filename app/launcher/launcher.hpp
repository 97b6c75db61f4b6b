// The launcher: the program's entry. It reads the command line, keeps to one
// running copy, picks the loopback port, starts the local server, shows the
// page in the program's own window or in a browser (or serves it with no
// window at all), waits until the person has finished with it, and shuts
// down in order. What goes wrong before the page is on screen is told in a
// message box in the person's language, and written to error.log.
//
// Exit statuses: 0 for every ordinary end, 1 after a start-up failure box,
// 2 for a malformed command line.
#pragma once

#include <array>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/jsonio.hpp"
#include "app/platform/instance.hpp"
#include "app/platform/programs.hpp"
#include "app/platform/toplevel.hpp"

namespace tolmar::launcher {

// ---- Names and titles --------------------------------------------------------

// The caption of the program's window, and of every message box.
inline constexpr std::string_view WINDOW_TITLE = "Tolmar";
// The captions of earlier releases, sought too: the copy already up may be
// the one being replaced.
inline constexpr std::array<std::string_view, 2> OLD_TITLES = {"Brevant", "Quorvant"};
// The single-instance name, shared with the installer.
inline constexpr std::string_view RUNNING_NAME = "Quorvant-Running-8E3A1C74";
// The support chat's Telegram name, named in every failure box.
inline constexpr std::string_view SUPPORT_HANDLE = "@TolmarSupport";
inline constexpr std::string_view STARTED = "Tolmar started successfully.";
// What a windowless run prints before its launch page: the page's bare
// address only answers 401 without this run's key, which the launch page
// carries.
inline constexpr std::string_view OPEN_THIS = "Open this page in a browser:";
inline constexpr std::string_view ERROR_LOG = "error.log";

// ---- Waits -------------------------------------------------------------------

inline constexpr int PREFERRED_PORT = 8781;
// The ports tried once each after the preferred one: preferred + 1 to + LADDER.
inline constexpr int LADDER = 9;
inline constexpr double PORT_WAIT = 6.0;
inline constexpr double PORT_PAUSE = 0.25;
inline constexpr double FOCUS_WAIT = 30.0;
inline constexpr double FOCUS_PAUSE = 0.25;
inline constexpr double FIRST_BEAT_TIMEOUT = 45;
inline constexpr double CLOSE_GRACE = 3;
inline constexpr double SILENCE_TIMEOUT = 90;
inline constexpr double FIRST_BEAT_PAUSE = 0.25;
inline constexpr double WATCH_PAUSE = 0.5;
inline constexpr double IDLE_PAUSE = 1.0;
// The event-log row of a run whose page, opened in the default browser, did
// not report in before the first-beat deadline: from then on it serves until
// it is ended from outside.
inline constexpr std::string_view NO_FIRST_BEAT =
    "the page did not report in; the server serves until the program is ended";
// Asking a port for a running copy: the bare connection, then the request.
inline constexpr double KNOCK_TIMEOUT = 0.15;
inline constexpr double ASK_TIMEOUT = 2.0;
// Asking whose server holds a pinned port that could not be had: the whole
// exchange, so a program that takes the connection and says nothing holds
// the failure box up no longer than this.
inline constexpr double IDENTIFY_TIMEOUT = 1.0;

// The ports and waits in force. A development run may set them with
// QUORVANT_LAUNCHER, a list of name=value pairs separated by commas or
// blanks: port (the preferred port, the ladder follows it), port_wait,
// focus, first_beat, grace and silence (seconds). A built copy always keeps
// the values above.
inline constexpr std::string_view TIMINGS_VAR = "QUORVANT_LAUNCHER";
struct Timings {
  int preferred_port = PREFERRED_PORT;
  double port_wait = PORT_WAIT;
  double focus_wait = FOCUS_WAIT;
  double first_beat = FIRST_BEAT_TIMEOUT;
  double close_grace = CLOSE_GRACE;
  double silence = SILENCE_TIMEOUT;
};
Timings timings();

// ---- The browser -------------------------------------------------------------

// A browser the window may open in: the names it has on the search path,
// then the places it is installed in outside it.
struct Browser {
  std::string_view name;
  std::vector<std::string_view> on_path;
  std::vector<std::string_view> places;
};
// The known browsers, in the order they are preferred.
const std::vector<Browser>& browsers();
// The browser features switched off in the window.
inline constexpr std::string_view QUIET_FEATURES =
    "Translate,PasswordManagerEnableAccountStore,PasswordLeakDetection,PasswordManagerOnboarding,"
    "AutofillServerCommunication,PasswordGenerationBubble,CalculateNativeWinOcclusion,"
    "OptimizationHints,OptimizationGuideModelDownloading,MediaRouter";
// Switches that keep the browser small and silent.
inline constexpr std::array<std::string_view, 10> LIGHT_SWITCHES = {
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-domain-reliability",
    "--no-pings",
    "--disable-sync",
    "--disable-extensions",
    "--renderer-process-limit=1",
    "--disk-cache-size=1",
    "--media-cache-size=1",
    "--disable-breakpad"};
// The preferences seeded into the window's browser profile.
json quiet_prefs();

// ---- The command line ----------------------------------------------------------

struct Options {
  int port = 0;            // 0: the launcher chooses
  bool no_window = false;  // serve with no window
  std::string language;    // stored only while no language is chosen
  std::string window;      // empty, or one of paths::WINDOW_MODES
};
// The command line read: the options, or the status to end with (0 for
// --help, 2 when malformed) and what to print first.
struct CommandLine {
  std::optional<Options> options;
  int status = 0;
  std::string out;  // for the standard output
  std::string err;  // for the standard error
};
CommandLine parse_command_line(const std::vector<std::string>& args);

// ---- Addresses -------------------------------------------------------------------

// "http://127.0.0.1:<port>/".
std::string page_address(int port);
// The page address with "#k=" and the key when there is a key.
std::string window_address(int port, const std::string& key);

// ---- The steps of a launch ---------------------------------------------------------

// The whole launch: set-up, the back end, the command line, the run. Answers
// the exit status.
int run(int argc, char** argv);

// A port on 127.0.0.1 that was free when tried: `preferred`, waited for up
// to `wait` seconds, then each of the ladder once, then one the system picks
// (each fallback says so on the standard output); `preferred` when nothing
// at all can be bound.
int free_port(int preferred = PREFERRED_PORT, double wait = PORT_WAIT);

// The web-view window on `url`, unless the window mode is "browser" or this
// machine cannot host it. True when it was shown and has since been closed.
bool open_native_window(const std::string& url);
// The page in a browser: the first known browser, started on the program's
// own profile, or the default browser (then nullptr). Throws when the
// profile folder cannot be made or the browser cannot be started.
std::shared_ptr<platform::Process> open_window(const std::string& url);
// The full path of the first known browser found, or nullopt.
std::optional<std::string> find_browser();

// A browser is never given the window address on its command line, which
// every user of this system can read while it runs: the address carries the
// key. It is given instead this run's launch page, a small file the user
// alone can read in the profile folder, which sends the browser on to the
// address (and so the key reaches the page's fragment as before).
// `launch_page` writes it and answers its path; `forget_launch_page` removes
// this run's once the page has reported in, and at exit. A second launch
// leaves its page for the browser it handed it to, so the next copy that
// starts removes pages older than `age` seconds. The two that forget never throw.
std::string launch_page(const std::string& url);
std::string launch_page_path();
void forget_launch_page() noexcept;
void forget_old_launch_pages(double age = 60) noexcept;

// Thrown by wait_for_window_to_close when the browser started for the window
// ended with a failure before the page reported in.
struct WindowFailed {
  int status;
};
// Returns when the person has finished with the page in a browser: by the
// page's heartbeat, or by the end of `window` (the browser started, nullptr
// for the default browser). Never returns when the page never reports in
// and there is no browser process to wait on. Throws WindowFailed when that
// browser ends with a failure before the page reported in; one that ends
// normally may have handed the page to a browser already running, and is
// waited past.
void wait_for_window_to_close(const std::shared_ptr<platform::Process>& window);

// The single-instance name: let go of it (true when a held handle was
// closed) and take it back (true when it is this process's again). The
// self-updater calls them around the start of an installer.
bool release_name();
bool reclaim_name();

// Writes error.log in the data root and shows the failure box; returns when
// the box has been closed.
void fatal(const std::string& message, const std::string& detail = "");

namespace detail {

// ---- The single running copy ----
// Asks for the single-instance name: true for the first copy, false when
// another copy holds it; true (with no handle) when it cannot be asked.
bool claim_name();
// Lets go of the held handle and asks again: true when the name was free.
bool name_is_ours();
// The handle held now, 0 when none.
platform::NameHandle held_name();
// The lock file that stands for the name on this desktop.
std::string name_path();
// Whether `caption` is one of the program's titles, alone or with a version.
bool caption_passes(std::string_view caption);
// The running copy's window, or 0.
platform::WindowHandle find_window();
// The address of a copy that answers on its loopback port, or "".
std::string running_url();
// Whether what listens on 127.0.0.1:`port` is a copy of this program, of
// any profile: its answer to a bare HEAD / within IDENTIFY_TIMEOUT names
// this program's server.
bool copy_listens_on(int port);
// Whether a copy started now would get the web-view window.
bool would_be_native();
// The second launch: true when it is dealt with, false when the copy it
// waited for has gone and the name is now this launch's.
bool focus_existing();

// ---- The browser ----
// Seeds the "Preferences" of the window profile `profile`; never throws.
void quieten(const std::string& profile);
// Merges `extra` into `into`, objects member by member, and answers `into`.
json& merge(json& into, const json& extra);

// ---- Failure messages ----
inline constexpr std::size_t LINE_WIDTH = 46;
inline constexpr std::size_t TRACE_LINE_LIMIT = 300;
inline constexpr unsigned ICON_ERROR = 16;
inline constexpr unsigned ICON_INFO = 64;
inline constexpr unsigned RTL_STYLE = 0x180000;
// The language saved in the profile's config.json, or "".
std::string saved_language();
// `text` in lines of at most LINE_WIDTH characters, each held left-to-right.
std::string ltr(std::string_view text);
// The text in the saved language, or both (Persian first) before a choice.
std::string bilingual(std::string_view fa, std::string_view en);
// Shows a box; never throws.
void tell(const std::string& text, unsigned icon = ICON_ERROR);
// The failure message of the two sentences, with the last line of `fault`'s
// trace when there is one.
std::string failed(std::string_view fa, std::string_view en,
                   std::exception_ptr fault = std::current_exception());
// Writes error.log in the profile folder and shows the box.
void last_resort(const std::string& message, const std::string& detail = "");

// The sentences of the failures and of the second launch (Persian, English).
struct Sentences {
  std::string_view fa, en;
};
extern const Sentences NOT_LOADED;
extern const Sentences SERVER_FAILED;
// The port given with --port is held by another program: {port} is it,
// {other} one to try instead.
extern const Sentences PORT_HELD;
// The same port held by another copy of this program.
extern const Sentences PORT_HELD_BY_COPY;
// A sentence of PORT_HELD or PORT_HELD_BY_COPY with its port and the one to
// try put in.
std::string port_held(std::string_view sentence, int port);
extern const Sentences STOPPED;
extern const Sentences ON_ITS_WAY;
extern const Sentences NO_WINDOW_COPY;
extern const Sentences NO_WINDOW;

// ---- The run ----
// Brings the back end up with `load` and runs the launch under the guard;
// answers the exit status.
int guarded(const std::vector<std::string>& args, const std::function<void()>& load);
// The launch after set-up, from the command line to the end of the run.
int launch(const std::vector<std::string>& args);

}  // namespace detail
}  // namespace tolmar::launcher
