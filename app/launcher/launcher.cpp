// The launcher's command line and the order of a launch, from set-up to the
// end of the run.
#include "app/launcher/launcher.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "app/account/account.hpp"
#include "app/core/text.hpp"
#include "app/launcher/runtime.hpp"
#include "app/log/log.hpp"
#include "app/log/threads.hpp"
#include "app/profile/paths.hpp"
#include "app/report/report.hpp"
#include "app/routes/routes.hpp"
#include "app/server/server.hpp"
#include "app/update/update.hpp"

namespace tolmar::launcher {
namespace {

constexpr std::string_view PROG = "tolmar";

std::string window_choices() {
  std::string out = "{";
  for (const std::string_view mode : paths::WINDOW_MODES) {
    out += ',';
    out += mode;
  }
  return out + "}";
}

std::string usage_line() {
  return "usage: " + std::string(PROG) +
         " [-h] [--port PORT] [--no-window] [--language LANGUAGE]\n"
         "              [--window " +
         window_choices() + "]\n";
}

std::string help_text() {
  return usage_line() +
         "\n"
         "options:\n"
         "  -h, --help            show this help message and exit\n"
         "  --port PORT           pin the port; by default a free one is chosen\n"
         "  --no-window\n"
         "  --language LANGUAGE   en or fa; normally passed by the installer\n"
         "  --window " +
         window_choices() +
         "\n"
         "                        auto, webview2 or browser\n";
}

CommandLine malformed(const std::string& message) {
  CommandLine c;
  c.status = 2;
  c.err = usage_line() + std::string(PROG) + ": error: " + message + "\n";
  return c;
}

std::string in_quotes(std::string_view s) {
  std::string out = "'";
  out += s;
  return out + "'";
}

// A whole number as the command line gives it: blanks around it, a sign.
std::optional<long> whole_number(std::string_view s) {
  const std::string t = text::trim(s);
  std::size_t at = 0;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) at = 1;
  if (at >= t.size() || t.find_first_not_of("0123456789", at) != std::string::npos)
    return std::nullopt;
  if (t.size() - at > 9) return 1'000'000'000L;  // no port, and no overflow
  return std::stol(t);
}

double seconds_or(std::string_view value, double fallback) {
  const std::string v(value);
  char* end = nullptr;
  const double d = std::strtod(v.c_str(), &end);
  return (end != v.c_str() && *end == '\0' && d >= 0 && d < 1e6) ? d : fallback;
}

// A stream that is not there takes the null device, so that printing never
// fails for want of a console.
void settle_streams() {
  for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      const int null = ::open("/dev/null", O_WRONLY);
      if (null >= 0 && null != fd) {
        ::dup2(null, fd);
        ::close(null);
      }
    }
  }
  // A console closed under a running copy makes a write fail, never the process end.
  ::signal(SIGPIPE, SIG_IGN);
}

void print(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// The fault-report sender, a thread that lives as long as the process; none
// when sending is off or no report server is known.
void start_fault_reports() {
  if (std::optional<std::jthread> sender = report::start()) sender->detach();
}

}  // namespace

Timings timings() {
  Timings t;
  if (paths::FROZEN) return t;
  const char* raw = std::getenv(std::string(TIMINGS_VAR).c_str());
  if (!raw) return t;
  std::string spec(raw);
  for (char& c : spec) {
    if (c == ',') c = ' ';
  }
  std::istringstream words(spec);
  for (std::string word; words >> word;) {
    const std::size_t eq = word.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = word.substr(0, eq), value = word.substr(eq + 1);
    if (name == "port") {
      const std::optional<long> port = whole_number(value);
      if (port && *port > 0 && *port + LADDER <= 65535) t.preferred_port = static_cast<int>(*port);
    } else if (name == "port_wait") {
      t.port_wait = seconds_or(value, t.port_wait);
    } else if (name == "focus") {
      t.focus_wait = seconds_or(value, t.focus_wait);
    } else if (name == "first_beat") {
      t.first_beat = seconds_or(value, t.first_beat);
    } else if (name == "grace") {
      t.close_grace = seconds_or(value, t.close_grace);
    } else if (name == "silence") {
      t.silence = seconds_or(value, t.silence);
    }
  }
  return t;
}

CommandLine parse_command_line(const std::vector<std::string>& args) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-h" || arg == "--help") {
      CommandLine c;
      c.out = help_text();
      return c;
    }
    std::string name = arg;
    std::optional<std::string> value;
    if (arg.rfind("--", 0) == 0) {
      if (const std::size_t eq = arg.find('='); eq != std::string::npos) {
        name = arg.substr(0, eq);
        value = arg.substr(eq + 1);
      }
    }
    if (name == "--no-window") {
      if (value)
        return malformed("argument --no-window: ignored explicit argument " + in_quotes(*value));
      o.no_window = true;
      continue;
    }
    if (name != "--port" && name != "--language" && name != "--window") {
      return malformed("unrecognized arguments: " + arg);
    }
    if (!value) {
      // The next word is the value, unless it is another option.
      const bool next = i + 1 < args.size() && (args[i + 1].empty() || args[i + 1][0] != '-' ||
                                                (name == "--port" && whole_number(args[i + 1])));
      if (!next) return malformed("argument " + name + ": expected one argument");
      value = args[++i];
    }
    if (name == "--port") {
      const std::optional<long> port = whole_number(*value);
      if (!port) return malformed("argument --port: invalid int value: " + in_quotes(*value));
      if (*port < 0 || *port > 65535) {
        return malformed("argument --port: " + text::trim(*value) + " is not a port (0 to 65535)");
      }
      o.port = static_cast<int>(*port);
    } else if (name == "--language") {
      o.language = *value;
    } else {
      bool known = value->empty();
      for (const std::string_view mode : paths::WINDOW_MODES) known = known || *value == mode;
      if (!known) {
        std::string choices = "''";
        for (const std::string_view mode : paths::WINDOW_MODES) choices += ", " + in_quotes(mode);
        return malformed("argument --window: invalid choice: " + in_quotes(*value) +
                         " (choose from " + choices + ")");
      }
      o.window = *value;
    }
  }
  CommandLine c;
  c.options = o;
  return c;
}

std::string page_address(int port) { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

std::string window_address(int port, const std::string& key) {
  return key.empty() ? page_address(port) : page_address(port) + "#k=" + key;
}

namespace detail {

int launch(const std::vector<std::string>& args) {
  log::set_home(paths::log_home());
  const CommandLine line = parse_command_line(args);
  std::fputs(line.out.c_str(), stdout);
  std::fflush(stdout);
  std::fputs(line.err.c_str(), stderr);
  std::fflush(stderr);
  if (!line.options) return line.status;
  const Options& o = *line.options;

  log::install();
  // The two settings the command line can give, stored before anything reads
  // them; a refusal or a disk that will not take them changes nothing.
  if (!o.window.empty()) {
    try {
      paths::set_window_mode(o.window);
    } catch (const std::exception&) {
    }
  }
  if (!o.language.empty() && paths::language().empty()) {
    try {
      paths::set_language(o.language);
    } catch (const std::exception&) {
    }
  }

  const bool first_copy = claim_name();
  // The self-updater lets go of the name around an installer's start.
  update::use_name_hooks(release_name, reclaim_name);
  // With --port or --no-window a second copy starts its own server.
  if (!first_copy && o.port == 0 && !o.no_window && focus_existing()) return 0;
  // Temporary files of writes that a crash or a kill cut short, in the
  // folders this program writes in; a running writer's stay.
  threads::start("sweep", [](std::stop_token) {
    std::vector<std::string> folders = paths::written_folders();
    try {
      folders.push_back(account::detail::documents());  // where recovery sheets go
    } catch (...) {
    }
    paths::sweep_dead_writers(folders);
  }).detach();

  const Timings t = timings();
  int port = o.port != 0 ? o.port : free_port(t.preferred_port, t.port_wait);
  std::unique_ptr<http::Server> server;
  // A port found free can be taken by another program before this one listens
  // on it (two copies on two profiles starting at once): a port this copy
  // chose is chosen again, a pinned one is not.
  for (int attempt = 1; !server; ++attempt) {
    try {
      server = server::serve(port);
    } catch (const std::exception& e) {
      const auto* os = dynamic_cast<const OsError*>(&e);
      if (os && os->err() == EADDRINUSE && o.port == 0 && attempt < 5) {
        port = free_port(t.preferred_port, 0);
        continue;
      }
      const std::exception_ptr fault = std::current_exception();
      if (os && os->err() == EADDRINUSE && o.port != 0) {
        // A pinned port another program holds, or another copy of this
        // one: nothing to restart, only another port to pick.
        const Sentences& said = detail::copy_listens_on(o.port) ? PORT_HELD_BY_COPY : PORT_HELD;
        fatal(failed(detail::port_held(said.fa, o.port), detail::port_held(said.en, o.port), fault),
              log::stack_text(fault));
        return 1;
      }
      fatal(failed(SERVER_FAILED.fa, SERVER_FAILED.en, fault), log::stack_text(fault));
      return 1;
    }
  }
  std::atexit([] { server::forget_key(); });
  std::atexit([] { forget_launch_page(); });
  forget_old_launch_pages();
  print(STARTED);
  try {
    start_fault_reports();
  } catch (...) {
  }

  if (o.no_window) {
    // Runs until a stop signal ends the process. What is printed is the
    // launch page, which a person can open: it takes the browser on to the
    // address with this run's key, which the terminal never shows.
    print(std::string(OPEN_THIS) + " file://" + launch_page(window_address(port, server::api_key())));
    server->serve_forever();
    return 0;
  }

  http::Server* loop = server.get();
  threads::start("server", [loop](std::stop_token) { loop->serve_forever(); }).detach();
  try {
    runtime::ensure_later();
  } catch (...) {
  }
  const std::string url = window_address(port, server::api_key());
  if (!open_native_window(url)) {
    try {
      wait_for_window_to_close(open_window(url));
    } catch (const WindowFailed& failure) {
      // The page can still be opened by hand while the box is up: the
      // server serves until the box is closed.
      log::warn("launcher", "the browser window ended before the page reported in",
                {{"status", failure.status}});
      const std::string page = ltr(launch_page_path());
      fatal(failed(std::string(NO_WINDOW.fa) + "\n" + page, std::string(NO_WINDOW.en) + "\n" + page,
                   nullptr));
      server->shutdown();
      server::forget_key();
      return 1;
    }
  }

  server->shutdown();
  server::forget_key();
  return 0;
}

int guarded(const std::vector<std::string>& args, const std::function<void()>& load) {
  try {
    load();
  } catch (...) {
    const std::exception_ptr fault = std::current_exception();
    last_resort(failed(NOT_LOADED.fa, NOT_LOADED.en, fault), log::stack_text(fault));
    return 1;
  }
  try {
    return launch(args);
  } catch (...) {
    const std::exception_ptr fault = std::current_exception();
    last_resort(failed(STOPPED.fa, STOPPED.en, fault), log::stack_text(fault));
    return 1;
  }
}

}  // namespace detail

int run(int argc, char** argv) {
  settle_streams();
  const std::vector<std::string> args(argv + 1, argv + argc);
  // Bringing the back end up: the routes of every subsystem, before the
  // server takes its first request.
  return detail::guarded(args, [] { server::install_routes(); });
}

}  // namespace tolmar::launcher
