// The launcher's voice before the page is on screen: the failure boxes in
// the person's language, error.log beside them, and the boxes of a second
// launch. A copy started without a console has no other place to say it.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/core/text.hpp"
#include "app/launcher/launcher.hpp"
#include "app/log/log.hpp"
#include "app/platform/msgbox.hpp"
#include "app/profile/paths.hpp"

namespace tolmar::launcher {
namespace fs = std::filesystem;

namespace detail {

const Sentences NOT_LOADED = {
    "تولمار باز نشد. یکی از فایل‌هاش ناقصه یا یه برنامهٔ دیگه جلوش رو گرفته، مثلاً آنتی‌ویروس.",
    "Tolmar could not start: one of its files is missing or blocked, by an antivirus for example."};
const Sentences SERVER_FAILED = {
    "تولمار نتونست روی این کامپیوتر راه بیفته. کامپیوتر رو یه بار ری‌استارت کن و دوباره بازش کن.",
    "Tolmar could not start its local server. Restart the computer and open it again."};
const Sentences PORT_HELD = {
    "یه برنامهٔ دیگه پورت {port} رو گرفته، برای همین تولمار نتونست روی اون راه بیفته. اون برنامه رو "
    "ببند، یا تولمار رو با یه پورت دیگه باز کن (مثلاً --port {other})، یا بدون --port تا خودش یه "
    "پورت آزاد پیدا کنه.",
    "Another program is using port {port}, so Tolmar could not start on it. Close that program, "
    "or start Tolmar with another port (--port {other}, for example), or without --port to let "
    "it find a free one."};
const Sentences PORT_HELD_BY_COPY = {
    "یه تولمار دیگه پورت {port} رو گرفته، برای همین این یکی نتونست روی اون راه بیفته. اون تولمار "
    "رو ببند، یا این یکی رو با یه پورت دیگه باز کن (مثلاً --port {other})، یا بدون --port تا خودش "
    "یه پورت آزاد پیدا کنه.",
    "Another copy of Tolmar is using port {port}, so this one could not start on it. Close that "
    "copy, or start this one with another port (--port {other}, for example), or without --port "
    "to let it find a free one."};
const Sentences STOPPED = {"تولمار موقع باز شدن یهو بسته شد.",
                           "Tolmar stopped unexpectedly while starting."};
const Sentences ON_ITS_WAY = {"تولمار داره باز می‌شه. چند ثانیه صبر کن، خودش میاد.",
                              "Tolmar is on its way. Give it a few more seconds."};
const Sentences NO_WINDOW_COPY = {
    "یه تولمار دیگه هنوز روی این کامپیوتر در حال اجراست ولی پنجره‌ای نداره. چند ثانیه صبر کن و "
    "دوباره بازش کن. اگه باز هم همین شد، کامپیوتر رو یه بار ری‌استارت کن.",
    "Another copy of Tolmar is still running on this computer, without a window. Wait a few "
    "seconds and open it again. If this keeps happening, restart the computer."};

const Sentences NO_WINDOW = {
    "پنجرهٔ تولمار باز نشد. تا این پیام بازه، می‌تونی صفحهٔ زیر رو خودت توی یه مرورگر باز کنی:",
    "Tolmar could not open its window. While this message is open, you can open the page below "
    "in a browser yourself:"};

std::string port_held(std::string_view sentence, int port) {
  const std::string other = std::to_string(port < 65535 ? port + 1 : port - 1);
  std::string out(sentence);
  for (const auto& [mark, value] :
       {std::pair<std::string_view, std::string>{"{port}", std::to_string(port)},
        std::pair<std::string_view, std::string>{"{other}", other}}) {
    for (std::size_t at; (at = out.find(mark)) != std::string::npos;)
      out.replace(at, mark.size(), value);
  }
  return out;
}

}  // namespace detail

namespace {

constexpr std::string_view FA_ASK_BEFORE = "اگه دوباره پیش اومد، فایل زیر رو توی تلگرام برای ";
constexpr std::string_view FA_ASK_AFTER = " بفرست تا درستش کنیم.";
constexpr std::string_view EN_ASK_BEFORE = "If it happens again, send the file below to ";
constexpr std::string_view EN_ASK_AFTER = " on Telegram.";

constexpr char32_t EMBED_LTR = 0x202A;
constexpr char32_t POP_DIRECTION = 0x202C;

using Line = std::u32string;

Line decode(std::string_view s) {
  Line out;
  std::size_t pos = 0;
  while (pos < s.size()) out.push_back(text::next_code_point(s, pos).value_or(text::REPLACEMENT));
  return out;
}

std::string encode(const Line& line) {
  std::string out;
  for (const char32_t cp : line) text::append_utf8(out, cp);
  return out;
}

bool ascii_space(char32_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::vector<Line> split(const Line& s, char32_t at) {
  std::vector<Line> parts(1);
  for (const char32_t c : s) {
    if (c == at) {
      parts.emplace_back();
    } else {
      parts.back().push_back(c);
    }
  }
  return parts;
}

// A greedy word wrap to `width`: tabs advance to the next multiple of 8,
// every ASCII blank counts as a space, breaks fall only at blanks, a word
// longer than the width stays whole on a line of its own, and the blanks at
// the end of every line and at the start of every line but the first go.
std::vector<Line> wrap(const Line& line, std::size_t width) {
  Line t;
  std::size_t column = 0;
  for (const char32_t c : line) {
    if (c == '\t') {
      const std::size_t n = 8 - column % 8;
      t.append(n, U' ');
      column += n;
    } else {
      t.push_back(ascii_space(c) ? U' ' : c);
      column = (c == '\r' || c == '\n') ? 0 : column + 1;
    }
  }
  std::vector<Line> chunks;
  for (const char32_t c : t) {
    const bool blank = c == ' ';
    if (chunks.empty() || (chunks.back()[0] == ' ') != blank) chunks.emplace_back();
    chunks.back().push_back(c);
  }
  const auto is_blank = [](const Line& chunk) { return chunk[0] == ' '; };

  std::vector<Line> lines;
  std::size_t i = 0;
  while (i < chunks.size()) {
    std::vector<const Line*> current;
    std::size_t length = 0;
    if (is_blank(chunks[i]) && !lines.empty()) ++i;
    while (i < chunks.size() && length + chunks[i].size() <= width) {
      current.push_back(&chunks[i]);
      length += chunks[i].size();
      ++i;
    }
    if (i < chunks.size() && chunks[i].size() > width && current.empty()) {
      current.push_back(&chunks[i]);
      ++i;
    }
    if (!current.empty() && is_blank(*current.back())) current.pop_back();
    if (!current.empty()) {
      Line joined;
      for (const Line* chunk : current) joined += *chunk;
      lines.push_back(std::move(joined));
    }
  }
  return lines;
}

// A line with no blank to break at, cut after its slashes (a path), or else
// after its hyphens, underscores, full stops and colons, into lines of at
// most `width`.
std::vector<Line> at_slashes(const Line& line, std::size_t width) {
  const bool path = line.find_first_of(U"\\/") != Line::npos;
  const std::u32string_view seps = path ? U"\\/" : U"-_.:";
  std::vector<Line> parts(1);
  for (const char32_t c : line) {
    parts.back().push_back(c);
    if (seps.find(c) != std::u32string_view::npos) parts.emplace_back();
  }
  std::vector<Line> pieces;
  for (const Line& part : parts) {
    for (std::size_t at = 0; at < part.size(); at += width)
      pieces.push_back(part.substr(at, width));
  }
  std::vector<Line> out;
  Line current;
  for (const Line& piece : pieces) {
    if (!current.empty() && current.size() + piece.size() > width) {
      out.push_back(std::move(current));
      current = piece;
    } else {
      current += piece;
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

// Writes error.log: the message, then a blank line and the detail when
// there is one, with CR LF line ends, replacing what was there.
void write_error_log(const std::string& folder, const std::string& path, const std::string& message,
                     const std::string& detail) {
  std::string body = message;
  if (!detail.empty()) body += "\n\n" + detail;
  std::string crlf;
  for (const char c : body) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  try {
    paths::make_folder(folder);
    paths::write_aside(path, crlf);
  } catch (...) {
    // The box still names the file.
  }
}

void write_and_tell(const std::string& folder, const std::string& message,
                    const std::string& detail) {
  const std::string path = (fs::path(folder) / std::string(ERROR_LOG)).string();
  write_error_log(folder, path, message, detail);
  detail::tell(message + "\n\n" + detail::ltr(path));
}

}  // namespace

namespace detail {

std::string saved_language() {
  try {
    std::ifstream in(paths::config_file(), std::ios::binary);
    if (!in) return "";
    std::ostringstream raw;
    raw << in.rdbuf();
    const std::optional<std::string> decoded = jsonio::decode_bytes(raw.str());
    if (!decoded) return "";
    const std::optional<json> config = jsonio::parse(*decoded);
    if (!config || !config->is_object()) return "";
    const auto it = config->find("language");
    if (it == config->end()) return "";
    if (it->is_string()) return it->get<std::string>();
    // Any other value that counts as set gives its text, which is no language.
    const bool unset = it->is_null() || (it->is_boolean() && !it->get<bool>()) ||
                       (it->is_number() && it->get<double>() == 0);
    return unset ? "" : jsonio::dump(*it);
  } catch (...) {
    return "";
  }
}

std::string ltr(std::string_view text) {
  std::vector<Line> lines;
  for (const Line& line : split(decode(text), '\n')) {
    std::vector<Line> wrapped;
    if (line.size() <= LINE_WIDTH) {
      wrapped.push_back(line);
    } else {
      wrapped = wrap(line, LINE_WIDTH);
      if (wrapped.empty()) wrapped.push_back(line);
    }
    for (const Line& w : wrapped) {
      if (w.size() <= LINE_WIDTH) {
        lines.push_back(w);
      } else {
        for (Line& cut : at_slashes(w, LINE_WIDTH)) lines.push_back(std::move(cut));
      }
    }
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    if (lines[i].empty()) continue;
    out += encode(EMBED_LTR + lines[i] + POP_DIRECTION);
  }
  return out;
}

std::string bilingual(std::string_view fa, std::string_view en) {
  const std::string language = saved_language();
  if (language == "en") return std::string(en);
  if (language == "fa") return std::string(fa);
  return std::string(fa) + "\n\n" + ltr(en);
}

void tell(const std::string& text, unsigned icon) {
  try {
    const unsigned direction = saved_language() == "en" ? 0 : RTL_STYLE;
    platform::message_boxes().show(text, std::string(WINDOW_TITLE), icon | direction);
  } catch (...) {
    // Nothing more can be said; the caller ends the process.
  }
}

std::string failed(std::string_view fa, std::string_view en, std::exception_ptr fault) {
  std::string shown;
  if (fault) {
    const std::string trace = text::trim(log::stack_text(fault));
    const std::size_t nl = trace.rfind('\n');
    const std::string last =
        text::cut(nl == std::string::npos ? trace : trace.substr(nl + 1), TRACE_LINE_LIMIT);
    // A fault's text quotes the paths it names with their backslashes doubled.
    for (std::size_t i = 0; i < last.size(); ++i) {
      shown += last[i];
      if (last[i] == '\\' && i + 1 < last.size() && last[i + 1] == '\\') ++i;
    }
  }
  const std::string fa_text = std::string(fa) + "\n" + std::string(FA_ASK_BEFORE) +
                              ltr(SUPPORT_HANDLE) + std::string(FA_ASK_AFTER);
  const std::string en_text = std::string(en) + "\n" + std::string(EN_ASK_BEFORE) +
                              std::string(SUPPORT_HANDLE) + std::string(EN_ASK_AFTER);
  std::string message = bilingual(fa_text, en_text);
  if (!shown.empty()) message += "\n\n" + ltr(shown);
  return message;
}

void last_resort(const std::string& message, const std::string& detail) {
  write_and_tell(paths::profile_root(), message, detail);
}

}  // namespace detail

void fatal(const std::string& message, const std::string& detail) {
  // The data root is asked for before anything is written: should that
  // fail, the launch's guard reports it instead.
  const std::string folder = paths::root();
  write_and_tell(folder, message, detail);
}

}  // namespace tolmar::launcher
