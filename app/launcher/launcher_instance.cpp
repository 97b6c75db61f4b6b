// One running copy per person: the single-instance name, the search for the
// running copy's window, and the second launch, which brings that copy
// forward (or opens the address of a copy running without a window) instead
// of starting a server of its own.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/core/clock.hpp"
#include "app/core/text.hpp"
#include "app/launcher/launcher.hpp"
#include "app/launcher/window.hpp"
#include "app/platform/instance.hpp"
#include "app/profile/paths.hpp"
#include "app/server/server.hpp"

namespace tolmar::launcher {
namespace fs = std::filesystem;
namespace {

// The one slot for the handle this process holds on the name. Its uses on
// the main thread and the self-updater's never overlap; it is atomic all the
// same, since they are on two threads.
std::atomic<platform::NameHandle> g_slot{0};

constexpr int CAPTION_MAX = 80;
constexpr int CLASS_ROOM = 64;
// File Explorer windows, never taken for the running copy.
constexpr std::array<std::string_view, 2> EXPLORER_CLASSES = {"CabinetWClass", "ExploreWClass"};

bool word_char(char32_t cp) { return cp == '_' || text::letter_or_digit(cp); }

// A version after a title: a digit, then letters, digits, underscores,
// dots, plus signs and hyphens.
bool version_passes(std::string_view v) {
  if (v.empty() || v[0] < '0' || v[0] > '9') return false;
  std::size_t pos = 1;
  while (pos < v.size()) {
    const std::optional<char32_t> cp = text::next_code_point(v, pos);
    if (!cp) return false;
    if (*cp != '.' && *cp != '+' && *cp != '-' && !word_char(*cp)) return false;
  }
  return true;
}

// A connection socket to 127.0.0.1:`port` made within `seconds`, or -1.
int connect_within(int port, double seconds) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  if (errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(seconds * 1000)) == 1) {
      int err = 0;
      socklen_t len = sizeof err;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) return fd;
    }
  }
  ::close(fd);
  return -1;
}

// An answer as it came: its head (status line and headers, with the blank
// line) and its body.
struct Reply {
  std::string head;
  std::string body;
};

// `request` sent to 127.0.0.1:`port` and its answer read, all within
// `seconds`; nullopt when no whole head came in time.
std::optional<Reply> exchange(int port, const std::string& request, double seconds) {
  const double deadline = clock::monotonic() + seconds;
  const int fd = connect_within(port, seconds);
  if (fd < 0) return std::nullopt;
  std::string got;
  bool ok = true;
  std::size_t sent = 0;
  while (ok && sent < request.size()) {
    pollfd p{fd, POLLOUT, 0};
    const int wait = static_cast<int>((deadline - clock::monotonic()) * 1000);
    if (wait <= 0 || ::poll(&p, 1, wait) != 1) {
      ok = false;
      break;
    }
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0)
      ok = false;
    else
      sent += static_cast<std::size_t>(n);
  }
  std::optional<std::size_t> length;
  std::size_t head_end = std::string::npos;
  while (ok) {
    if (head_end != std::string::npos && length && got.size() >= head_end + *length) break;
    pollfd p{fd, POLLIN, 0};
    const int wait = static_cast<int>((deadline - clock::monotonic()) * 1000);
    if (wait <= 0 || ::poll(&p, 1, wait) != 1) {
      ok = false;
      break;
    }
    char buf[8192];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0) ok = false;
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
    if (head_end == std::string::npos && (head_end = got.find("\r\n\r\n")) != std::string::npos) {
      head_end += 4;
      std::istringstream head(got.substr(0, head_end));
      for (std::string line; std::getline(head, line);) {
        if (text::lower(line).rfind("content-length:", 0) == 0) {
          length = std::strtoull(line.c_str() + 15, nullptr, 10);
        }
      }
    }
  }
  ::close(fd);
  if (!ok || head_end == std::string::npos) return std::nullopt;
  Reply reply{got.substr(0, head_end), got.substr(head_end)};
  if (length && reply.body.size() > *length) reply.body.resize(*length);
  return reply;
}

// GET /api/config of the copy on `port`, with the key when there is one,
// within `seconds`: the answer's body for a 2xx status, else nullopt.
std::optional<std::string> ask_config(int port, const std::string& key, double seconds) {
  std::string request = "GET /api/config HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nAccept: application/json\r\nConnection: close\r\n";
  if (!key.empty()) request += "X-Tolmar-Key: " + key + "\r\n";
  request += "\r\n";
  std::optional<Reply> reply = exchange(port, request, seconds);
  if (!reply) return std::nullopt;
  // "HTTP/1.1 200 OK": the status is the second word.
  const std::string& got = reply->head;
  const std::size_t sp = got.find(' ');
  if (sp == std::string::npos || got.size() < sp + 4 || got[sp + 1] != '2') return std::nullopt;
  return std::move(reply->body);
}

}  // namespace

namespace detail {

std::string name_path() {
  return (fs::path(paths::profile_root()) / (std::string(RUNNING_NAME) + ".lock")).string();
}

platform::NameHandle held_name() { return g_slot; }

bool claim_name() {
  try {
    paths::make_folder(paths::profile_root());
    const platform::NameAnswer answer = platform::instance_names().open(name_path());
    g_slot = answer.handle;
    return !answer.already_exists;
  } catch (...) {
    // Without the name the launch goes on as the first copy.
    g_slot = 0;
    return true;
  }
}

bool name_is_ours() {
  try {
    // The handle is let go before asking again: a handle kept through the
    // wait would keep the name alive after the copy waited for had closed.
    if (const platform::NameHandle old = g_slot.exchange(0); old != 0) {
      platform::instance_names().close(old);
    }
    const platform::NameAnswer answer = platform::instance_names().open(name_path());
    g_slot = answer.handle;
    return answer.handle != 0 && !answer.already_exists;
  } catch (...) {
    return false;
  }
}

bool caption_passes(std::string_view caption) {
  std::vector<std::string_view> titles{WINDOW_TITLE};
  titles.insert(titles.end(), OLD_TITLES.begin(), OLD_TITLES.end());
  for (const std::string_view title : titles) {
    if (caption.substr(0, title.size()) != title) continue;
    const std::string_view rest = caption.substr(title.size());
    if (rest.empty()) return true;
    if (rest[0] == ' ' && version_passes(rest.substr(1))) return true;
  }
  return false;
}

platform::WindowHandle find_window() {
  platform::TopWindows& windows = platform::top_windows();
  for (const platform::WindowHandle w : windows.list()) {
    if (!windows.visible(w)) continue;
    const int n = windows.caption_length(w);
    if (n <= 0 || n > CAPTION_MAX) continue;
    const std::string caption = windows.caption(w, n + 1);
    const std::string cls = windows.class_name(w, CLASS_ROOM);
    if (std::find(EXPLORER_CLASSES.begin(), EXPLORER_CLASSES.end(), cls) !=
        EXPLORER_CLASSES.end()) {
      continue;
    }
    if (!caption_passes(caption)) continue;
    return w;
  }
  return 0;
}

std::string running_url() {
  const int first = timings().preferred_port;
  std::vector<int> ports;
  for (int p = first; p <= first + LADDER; ++p) ports.push_back(p);
  std::string key;

  // The key file of the running copy: its key, then its port. A file that
  // cannot be read, or is not text, counts as no file.
  const fs::path key_file = fs::path(paths::profile_root()) / std::string(server::KEY_FILE);
  std::ifstream in(key_file, std::ios::binary);
  std::ostringstream raw;
  if (in) raw << in.rdbuf();
  if (in && !in.bad() && text::valid_utf8(raw.str())) {
    const std::string content = raw.str();
    std::vector<std::string> pieces;
    std::size_t pos = 0;
    std::string piece;
    while (pos < content.size()) {
      const std::size_t at = pos;
      const char32_t cp = text::next_code_point(content, pos).value_or(text::REPLACEMENT);
      if (text::is_space(cp)) {
        if (!piece.empty()) pieces.push_back(std::move(piece));
        piece.clear();
      } else {
        piece.append(content, at, pos - at);
      }
    }
    if (!piece.empty()) pieces.push_back(std::move(piece));
    if (!pieces.empty()) key = pieces[0];
    if (!key.empty()) {
      ports.clear();
      if (pieces.size() > 1) {
        const std::string& second = pieces[1];
        const bool digits =
            second.find_first_not_of("0123456789") == std::string::npos && second.size() <= 9;
        // No copy listens beyond the last port there is.
        if (digits && std::stol(second) <= 65535)
          ports.push_back(static_cast<int>(std::stol(second)));
      }
    }
  }

  for (const int port : ports) {
    // The bare connection first: only a port that takes one is asked over HTTP.
    const int knock = connect_within(port, KNOCK_TIMEOUT);
    if (knock < 0) continue;
    ::close(knock);
    const std::optional<std::string> body = ask_config(port, key, ASK_TIMEOUT);
    if (!body) continue;
    const std::optional<json> answer = jsonio::parse(text::decode_lossy(*body));
    if (!answer || !answer->is_object() || !answer->contains("language")) continue;
    return window_address(port, key);
  }
  return "";
}

bool copy_listens_on(int port) {
  // HEAD / changes nothing in any copy, key or no key; every answer of this
  // program's server, a refusal too, names it in its Server header.
  const std::string request = "HEAD / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nConnection: close\r\n\r\n";
  const std::optional<Reply> reply = exchange(port, request, IDENTIFY_TIMEOUT);
  if (!reply) return false;
  const std::string_view ours = server::Handler::SERVER_VERSION;
  const std::string_view product = ours.substr(0, ours.find('/'));
  std::istringstream head(reply->head);
  for (std::string line; std::getline(head, line);) {
    if (text::lower(line).rfind("server:", 0) != 0) continue;
    const std::string value = text::trim(std::string_view(line).substr(7));
    // Any version of it: the product token before the slash.
    return value.substr(0, value.find('/')) == product;
  }
  return false;
}

bool would_be_native() {
  try {
    if (paths::window_mode() == "browser") return false;
    return window::available();
  } catch (...) {
    return false;
  }
}

bool focus_existing() {
  const double deadline = clock::monotonic() + timings().focus_wait;
  try {
    for (;;) {
      if (const platform::WindowHandle w = find_window(); w != 0) {
        platform::TopWindows& windows = platform::top_windows();
        windows.show(w, windows.minimised(w) ? platform::SHOW_RESTORE : platform::SHOW_NORMAL);
        windows.bring_forward(w);
        return true;
      }
      if (name_is_ours()) return false;
      if (clock::monotonic() >= deadline) break;
      clock::sleep(FOCUS_PAUSE);
    }
  } catch (...) {
    // As if the time were up.
  }

  const std::string url = running_url();
  if (!url.empty() && !would_be_native()) {
    try {
      if (open_window(url)) return true;
    } catch (...) {
      // No browser of its own: the name and the box below.
    }
  }
  if (name_is_ours()) return false;
  const Sentences& said = url.empty() ? NO_WINDOW_COPY : ON_ITS_WAY;
  tell(bilingual(said.fa, said.en), ICON_INFO);
  return true;
}

}  // namespace detail

bool release_name() {
  const platform::NameHandle handle = g_slot.exchange(0);
  if (handle == 0) return false;
  try {
    return platform::instance_names().close(handle);
  } catch (...) {
    return false;
  }
}

bool reclaim_name() {
  if (g_slot != 0) return true;
  return detail::claim_name() && g_slot != 0;
}

}  // namespace tolmar::launcher
