/*
 * Pictures arrive as data URLs and leave as files, a clipboard entry or an opened folder. What is
 * stored is first decoded and judged by its bytes, then named from words and digits cleaned for a
 * file name, and written whole before it gets its final name. Paths handed in from outside go the
 * other way: they pass one fence that resolves links and compares real paths, and what follows
 * works on the real path it returns. Input that is not accepted ends in a Refusal carrying a
 * sentence, while disk trouble in writing a picture surfaces as OsError.
 */
#include "app/shots/shots.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "app/core/base64.hpp"
#include "app/core/clock.hpp"
#include "app/core/errors.hpp"
#include "app/core/text.hpp"
#include "app/desktop/clipfile.hpp"
#include "app/platform/files.hpp"
#include "app/platform/folders.hpp"
#include "app/platform/programs.hpp"
#include "app/profile/paths.hpp"

namespace tolmar::shots {
namespace fs = std::filesystem;

namespace {

// Being noreturn lets functions with a result, such as decode, end on a refusal without a return.
[[noreturn]] void refuse(std::string_view sentence) { throw Refusal(std::string(sentence)); }

// `path` with `~` expanded, made absolute and lexically normal.
fs::path absolute_of(const std::string& path) {
  std::string p = path;
  // Cutting one character keeps the slash, so "~/a.png" becomes the home folder plus "/a.png". A
  // form such as "~bob/a.png" is left as an ordinary relative path.
  if (p == "~" || p.starts_with("~/")) p = platform::home_folder() + p.substr(1);
  std::error_code ec;
  fs::path absolute = fs::absolute(p, ec);
  if (ec) absolute = p;
  return absolute.lexically_normal();
}

// The real path: every link of the part that exists resolved.
fs::path real_of(const fs::path& path) {
  // The weak form accepts a path whose last parts do not exist yet, so a missing picture or folder
  // can still be fenced. On an error the unresolved path is used.
  std::error_code ec;
  fs::path real = fs::weakly_canonical(path, ec);
  return ec ? path : real.lexically_normal();
}

// Whether `inner` is `outer` or lies below it, by whole components.
bool within(const fs::path& inner, const fs::path& outer) {
  // Comparing components rather than text keeps "/a/shots2" out of "/a/shots", which a plain
  // prefix test would let in. Both paths should be normalised first, because ".." is not
  // interpreted here.
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // the empty part a trailing separator leaves
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

bool same(const fs::path& a, const fs::path& b) { return within(a, b) && within(b, a); }

// The extension is lowered before the lookup, so "A.PNG" is looked up as ".png". Null means the
// type is not served; the result points into the table and is not owned by the caller.
const Servable* servable(const fs::path& path) {
  const std::string extension = text::lower(path.extension().string());
  for (const Servable& s : SERVABLE) {
    if (s.extension == extension) return &s;
  }
  return nullptr;
}

struct Fenced {
  fs::path real;       // the real path of the picture
  bool folder = false;  // the screenshots folder itself
};

// The fence: inside the folder by its real path (and, for what deletes or
// reads, by its name too), the folder itself only where it is allowed, no
// named stream below the folder, a picture.
Fenced picture_in_folder(const std::string& path, bool folder_allowed) {
  const std::string folder = paths::shot_dir();
  // This comes before any path is resolved, because resolving looks at the disk and could reach
  // out to another machine.
  if (paths::is_network(folder) || (!path.empty() && paths::is_network(path))) refuse(OUTSIDE);
  if (path.empty()) {
    if (folder_allowed) return {real_of(absolute_of(folder)), true};
    refuse(OUTSIDE);
  }
  const fs::path named = absolute_of(path), home = absolute_of(folder);
  const fs::path real = real_of(named), real_home = real_of(home);
  // Both sides are resolved, so a screenshots folder that is itself reached through a link still
  // matches. A link inside the folder that leads out fails for every caller; a link elsewhere that
  // leads in passes when the folder is allowed, but not for read or remove.
  if (!within(real, real_home) || (!folder_allowed && !within(named, home))) refuse(OUTSIDE);
  if (same(real, real_home)) {
    if (folder_allowed) return {real, true};
    refuse(OUTSIDE);
  }
  // A colon below the folder names a stream of a file on some systems; the
  // folder's own name may hold one.
  if (real.lexically_relative(real_home).string().find(':') != std::string::npos) refuse(NOT_A_SCREENSHOT);
  // The type is taken from the real path, so a link "a.png" to "b.txt" is refused. Existence is
  // not checked here; that is left to the callers.
  if (!servable(real)) refuse(NOT_A_SCREENSHOT);
  return {real, false};
}

// The latest time a name is given for: the end of year 9999, UTC.
constexpr std::int64_t LAST_SECOND = 253402300799;

// The buffer must hold the whole text, since strftime returns 0 when it does not fit and the
// result would be empty. The longest format used here gives 19 characters.
std::string utc(std::int64_t seconds, const char* format) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm parts{};
  ::gmtime_r(&t, &parts);
  char out[64];
  const std::size_t n = std::strftime(out, sizeof out, format, &parts);
  return std::string(out, n);
}

std::int64_t now_seconds() { return static_cast<std::int64_t>(std::floor(clock::now())); }

// One write may take only part of the bytes, so the loop goes on from where it stopped, and a call
// interrupted by a signal is repeated.
void write_all(int fd, std::string_view bytes, const std::string& path) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw OsError::from_errno("cannot write the picture", path);
    done += static_cast<std::size_t>(n);
  }
  // The content must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete picture.
  if (::fsync(fd) != 0) throw OsError::from_errno("cannot write the picture", path);
}

// A hidden name in `dir` that no picture has, claimed by exclusive create;
// the descriptor is open for writing. It carries this process's number as
// every write's temporary file does, so a start after a crash can sweep it.
std::pair<std::string, int> temporary_in(const std::string& dir) {
  // Only a taken name is tried again, 17 attempts in all; another error leaves at once. The caller
  // owns both the descriptor and the file.
  for (int attempt = 0;; ++attempt) {
    const std::string path = paths::detail::temporary_name((fs::path(dir) / ".picture").string());
    try {
      return {path, platform::files().open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644)};
    } catch (const OsError& e) {
      if (e.err() != EEXIST || attempt >= 16) throw;
    }
  }
}

// Writes `bytes` into `dir` under `stem`, "_2", "_3" ... and `extension`:
// whole under a hidden name first, then put at the first free name, never
// over one that is taken (a dangling link included).
json keep_picture(const std::string& dir, const std::string& stem, std::string_view extension,
                  std::string_view bytes) {
  paths::make_folder(dir);
  const auto [temporary, fd] = temporary_in(dir);
  try {
    // This inner block covers the writing alone, so the descriptor is closed exactly once: here
    // after a failed write, or below, where a failed close must not be repeated.
    try {
      write_all(fd, bytes, temporary);
    } catch (...) {
      ::close(fd);
      throw;
    }
    // A close can report a write error that came late, so its result counts before the picture
    // gets its name.
    if (::close(fd) != 0) throw OsError::from_errno("cannot write the picture", temporary);
    // The names run "stem.png", "stem_2.png", "stem_3.png". Taking the name and finding it free
    // are one step in rename_new, so two saves at once cannot end up on the same name.
    for (int n = 1;; ++n) {
      const std::string name = stem + (n == 1 ? "" : "_" + std::to_string(n)) + std::string(extension);
      const std::string path = (fs::path(dir) / name).string();
      try {
        platform::files().rename_new(temporary, path);
      } catch (const OsError& e) {
        if (e.err() == EEXIST && n < 100000) continue;
        throw;
      }
      // The rename is an entry in the folder, so the folder is synced too for the new name to
      // outlast a crash.
      paths::sync_folder_of(path);
      return {{"path", path}, {"name", name}, {"dir", dir}};
    }
  } catch (...) {
    // The error code form does not throw, so a failed clean-up cannot hide the error that led
    // here.
    std::error_code ec;
    fs::remove(temporary, ec);
    throw;
  }
}

}  // namespace

// Applies the same rules as reveal without opening or making anything. The empty text stands for
// the folder itself.
std::string revealable(const std::string& path) {
  const Fenced f = picture_in_folder(path, true);
  if (f.folder) return "";
  std::error_code ec;
  if (!fs::is_regular_file(f.real, ec)) refuse(NO_SUCH);
  return f.real.string();
}

json reveal(const std::string& path) {
  const Fenced f = picture_in_folder(path, true);
  std::error_code ec;
  if (f.folder) {
    // The folder may not exist before the first picture is kept, so it is made rather than
    // refused.
    paths::make_folder(f.real.string());
  } else if (!fs::is_regular_file(f.real, ec)) {
    refuse(NO_SUCH);
  }
  if (!platform::can_open_paths()) refuse(CANNOT_OPEN);
  platform::open_path(f.real.string());
  return {{"ok", true}, {"opened", f.real.string()}};
}

// Removing a picture that is already gone is a success with `gone` false, so a repeated request
// does no harm.
json remove(const std::string& path) {
  const Fenced f = picture_in_folder(path, false);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(f.real, ec))) return {{"ok", true}, {"gone", false}};
  platform::files().unlink(f.real.string());
  return {{"ok", true}, {"gone", true}};
}

Picture read(const std::string& path) {
  const Fenced f = picture_in_folder(path, false);
  std::error_code ec;
  if (!fs::is_regular_file(f.real, ec)) refuse(NO_SUCH);
  // The lookup cannot give null here, because the fence has already found a type for this same
  // real path.
  return {paths::read_bytes(f.real.string(), "cannot read the screenshot"), std::string(servable(f.real)->type)};
}

namespace detail {

// Only the part after the first comma is decoded. The type claimed before it is ignored, and the
// extension comes from the leading bytes.
Decoded decode(const json& data_url) {
  if (!data_url.is_string()) refuse(NO_IMAGE);
  const std::string& url = data_url.get_ref<const std::string&>();
  const std::size_t comma = url.find(',');
  if (comma == std::string::npos || comma + 1 >= url.size()) refuse(NO_IMAGE);
  const std::string_view encoded = std::string_view(url).substr(comma + 1);
  std::optional<std::string> bytes = base64::decode(encoded);
  if (!bytes) refuse(UNREADABLE);
  if (bytes->size() > MOST_BYTES) refuse(TOO_LARGE);
  const std::string& b = *bytes;
  static constexpr std::string_view PNG = "\x89PNG\r\n\x1a\n";
  // The signature takes 8 bytes and the first chunk's length 4, so its name sits at offset 12 and
  // ends at 16, hence the least size. Nothing further in the picture is checked.
  if (b.size() >= 16 && std::string_view(b).substr(0, 8) == PNG && b.compare(12, 4, "IHDR") == 0) {
    return {std::move(*bytes), ".png"};
  }
  // Plain char may be signed, and 0xFF would then never compare equal, so each byte is cast first.
  if (b.size() >= 3 && static_cast<unsigned char>(b[0]) == 0xFF && static_cast<unsigned char>(b[1]) == 0xD8 &&
      static_cast<unsigned char>(b[2]) == 0xFF) {
    return {std::move(*bytes), ".jpg"};
  }
  refuse(NOT_A_PICTURE);
}

// Replaces rather than drops characters, so "EUR/USD" gives "EUR_USD". Text that is missing or
// holds nothing but "_" and "." once replaced becomes "chart".
std::string safe_symbol(const json& symbol) {
  const std::string raw = symbol.is_string() ? symbol.get<std::string>() : "";
  std::string safe;
  for (std::size_t pos = 0; pos < raw.size();) {
    const unsigned char c = static_cast<unsigned char>(raw[pos]);
    if (c < 0x80) {
      const bool kept = std::isalnum(c) || c == '-' || c == '_' || c == '.';
      safe.push_back(kept ? static_cast<char>(c) : '_');
      ++pos;
    } else {
      // One "_" for each character beyond ASCII.
      text::next_code_point(raw, pos);
      safe.push_back('_');
    }
  }
  const std::size_t first = safe.find_first_not_of("_.");
  if (first == std::string::npos) return "chart";
  // Trimming dots at the front keeps the picture from becoming a hidden file. By now the text is
  // plain ASCII, so the cut cannot split a character.
  safe = safe.substr(first, safe.find_last_not_of("_.") - first + 1);
  return safe.substr(0, SYMBOL_CUT);
}

std::optional<std::int64_t> open_seconds(const json& open_time) {
  double v = 0;
  if (open_time.is_number()) {
    v = open_time.get<double>();
  } else if (open_time.is_string()) {
    const std::string s = text::trim(open_time.get<std::string>());
    if (s.empty()) return std::nullopt;
    char* end = nullptr;
    // strtod sets errno only on failure, so an old value must be cleared first. The end pointer
    // must reach the end of the text, which rejects "12x".
    errno = 0;
    v = std::strtod(s.c_str(), &end);
    if (end != s.c_str() + s.size() || errno == ERANGE) return std::nullopt;
  } else {
    return std::nullopt;
  }
  // strtod also reads "nan" and "inf", which are stopped here. The bound is one second past the
  // last, so 253402300799.5 is still taken and floors to LAST_SECOND.
  if (!std::isfinite(v) || v < 1 || v >= static_cast<double>(LAST_SECOND + 1)) return std::nullopt;
  return static_cast<std::int64_t>(std::floor(v));
}

// Text passes only when it is all digits and keeps its leading zeros, so "007" stays "007".
// Nothing is returned for a ticket that cannot be used, and the name then goes without it.
std::optional<std::string> ticket_digits(const json& ticket) {
  if (ticket.is_string()) {
    const std::string& s = ticket.get_ref<const std::string&>();
    if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return s;
  }
  // Unsigned values also count as integers, so they are taken first; a large one would not fit the
  // signed type below.
  if (ticket.is_number_unsigned()) return std::to_string(ticket.get<std::uint64_t>());
  if (ticket.is_number_integer()) {
    const std::int64_t v = ticket.get<std::int64_t>();
    if (v < 0) return std::nullopt;
    return std::to_string(v);
  }
  if (ticket.is_number_float()) {
    const double v = ticket.get<double>();
    // The limit lies just under the signed 64-bit maximum, so the cast is defined. 12.0 gives
    // "12", and 12.5 gives nothing.
    if (!std::isfinite(v) || v < 0 || v != std::floor(v) || v >= 9.2e18) return std::nullopt;
    return std::to_string(static_cast<std::int64_t>(v));
  }
  return std::nullopt;
}

// Only a prefix is matched and a fixed word is returned, so none of the caller's text reaches the
// file name.
std::string_view which_word(const json& which) {
  if (!which.is_string()) return "entry";
  const std::string& w = which.get_ref<const std::string&>();
  if (w.starts_with("ex")) return "exit";
  if (w.starts_with("part")) return "partial";
  return "entry";
}

std::string_view kind_word(const json& kind) {
  return kind.is_string() && kind.get_ref<const std::string&>().starts_with("j") ? "journal" : "analysis";
}

std::string_view lang_word(const json& lang) {
  return lang.is_string() && lang.get_ref<const std::string&>().starts_with("fa") ? "fa" : "en";
}

// For a symbol "EURUSD" left uncut, open time 1700000000, "exit" and ticket 42, the stem is
// "EURUSD_2023-11-14_22-13_42_exit". Without a usable open time the present time is used.
std::string shot_stem(const json& symbol, const json& open_time, const json& which, const json& ticket) {
  std::string stem = safe_symbol(symbol) + "_" + utc(open_seconds(open_time).value_or(now_seconds()), "%Y-%m-%d_%H-%M");
  if (const std::optional<std::string> digits = ticket_digits(ticket)) stem += "_" + *digits;
  return stem + "_" + std::string(which_word(which));
}

}  // namespace detail

json save(const json& symbol, const json& open_time, const json& which, const json& data_url, const json& ticket) {
  // Decoding comes first, so a refused picture leaves no folder or file behind.
  const detail::Decoded picture = detail::decode(data_url);
  return keep_picture(paths::shot_dir(), detail::shot_stem(symbol, open_time, which, ticket), picture.extension,
                      picture.bytes);
}

json card(const json& kind, const json& lang, const json& data_url) {
  const detail::Decoded picture = detail::decode(data_url);
  // The stamp goes down to the second; two cards of one kind and language within the same second
  // are told apart by keep_picture's "_2".
  const std::string stem = "Tolmar_" + std::string(detail::kind_word(kind)) + "_" +
                           std::string(detail::lang_word(lang)) + "_" + utc(now_seconds(), "%Y-%m-%d_%H-%M-%S");
  return keep_picture(paths::shot_dir(), stem, picture.extension, picture.bytes);
}

json to_clipboard(const json& kind, const json& lang, const json& data_url) {
  const detail::Decoded picture = detail::decode(data_url);
  const std::string dir = paths::share_dir();
  // The name carries no time, so a later copy of the same kind, language and type goes to the same
  // path instead of adding a file.
  const std::string name = "Tolmar_" + std::string(detail::kind_word(kind)) + "_" +
                           std::string(detail::lang_word(lang)) + std::string(picture.extension);
  const std::string path = (fs::path(dir) / name).string();
  paths::make_folder(dir);
  // The clipboard is handed the path, so the file has to be complete before copy_files is called.
  paths::write_bytes_aside(path, picture.bytes);
  // Only a PNG goes beside the file as the picture: a place that takes
  // pictures reads what it is told is a PNG as one.
  const bool png = picture.extension == ".png";
  json answer = clipfile::copy_files({path}, clipfile::TRIES,
                                     png ? std::optional<std::string>(picture.bytes) : std::nullopt);
  answer["path"] = path;
  answer["name"] = name;
  return answer;
}

}  // namespace tolmar::shots
