/*
 * Keeps the indicator folder: lists, reads, adds, saves and removes the modules in it. A name from
 * a caller passes detail::named before it is joined to folder(), which also makes and seeds the
 * folder on first use, so no operation needs a setup call. The two listings share one scan and
 * differ only in which side of plain_name they keep. Refused input and failed file work leave as
 * exceptions, while removing an absent module is an ordinary empty answer.
 */
#include "app/indicators/custom.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>

#include "app/core/errors.hpp"
#include "app/core/text.hpp"
#include "app/platform/programs.hpp"
#include "app/profile/paths.hpp"

namespace tolmar::custom {
namespace fs = std::filesystem;
namespace {

// Bytes are compared with ASCII ranges, not through the locale, so each byte of a UTF-8 letter
// outside ASCII fails. So do the colon and both slashes.
bool plain_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' ||
         c == '.' || c == '_' || c == '-';
}

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether the part of a name before its first dot, trailing blanks removed,
// is a device name of Windows (con.js, Con .js, lpt1.min.js).
bool device_name(std::string_view name) {
  std::string stem(name.substr(0, name.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (char& c : stem) c = lower_ascii(c);
  static constexpr std::array<std::string_view, 7> WHOLE = {"con",    "prn",     "aux",   "nul",
                                                            "conin$", "conout$", "clock$"};
  for (const std::string_view w : WHOLE) {
    if (stem == w) return true;
  }
  // Exactly four characters: com1.js is a device name, com10.js is not.
  return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) &&
         stem[3] >= '0' && stem[3] <= '9';
}

// Whether `name` passes the pattern (a plain name ending in .js, not hidden).
bool plain_name(std::string_view name) {
  // The ending is matched in lower case only, so `A.JS` is not plain. A bare `.js` fails on its
  // leading dot.
  if (!name.ends_with(".js") || name.starts_with(".")) return false;
  return std::all_of(name.begin(), name.end(), plain_char);
}

// Writes `text` with every line feed as CR LF, plainly (the seed files).
void write_crlf(const fs::path& file, std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 40);
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  // Binary mode, because a text stream on Windows would add a second CR to each line end.
  std::ofstream f(file, std::ios::binary | std::ios::trunc);
  f.write(out.data(), static_cast<std::streamsize>(out.size()));
  if (!f) throw OsError::from_errno("cannot write the file", file.string());
}

// One save lock per folder, by the folder's absolute path in lower case;
// made on first use, never removed.
std::mutex& save_lock(const std::string& dir) {
  // Never destroyed: a request may still save while the process exits.
  static std::mutex& table_lock = *new std::mutex();
  static auto& table = *new std::map<std::string, std::unique_ptr<std::mutex>>();
  // Normalising lets `a/../b` and `b` share one lock; two spellings of one folder with separate
  // locks would let their saves overlap.
  std::string key = fs::absolute(dir).lexically_normal().string();
  for (char& c : key) c = lower_ascii(c);
  // Guards only the lookup. The returned mutex stays valid afterwards because its entry is never
  // removed.
  std::lock_guard lock(table_lock);
  std::unique_ptr<std::mutex>& slot = table[key];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

json row(const std::string& file, std::uintmax_t bytes) { return {{"file", file}, {"bytes", bytes}}; }

// The .js files of the folder, the plain ones or the others, sorted by name.
json js_files(bool plain) {
  const std::string dir = folder();
  std::vector<std::pair<std::string, std::uintmax_t>> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    std::error_code is_file_ec;
    if (!name.ends_with(".js") || !entry.is_regular_file(is_file_ec)) continue;
    if (plain_name(name) != plain) continue;
    std::error_code size_ec;
    const std::uintmax_t size = plain ? entry.file_size(size_ec) : 0;
    found.emplace_back(name, size_ec ? 0 : size);
  }
  // A folder that cannot be opened makes the loop above run zero times, so the error is looked at
  // here; otherwise it would pass for an empty folder.
  if (ec) throw OsError(ec.value(), "cannot list the indicators folder", dir);
  // Byte order, so capitals come first: Zed.js before alpha.js.
  std::sort(found.begin(), found.end());
  json out = json::array();
  for (const auto& [name, size] : found) out.push_back(plain ? row(name, size) : json(name));
  return out;
}

}  // namespace

namespace detail {

// Folders are dropped, not refused: `../../x.js` becomes `x.js`. A name ending in a slash leaves
// nothing and is refused.
std::string named(std::string_view name) {
  const std::size_t cut = name.find_last_of("/\\");
  const std::string last(cut == std::string_view::npos ? name : name.substr(cut + 1));
  if (!plain_name(last)) throw Refusal(text::quote_literal(last) + " is not a plain .js filename");
  if (device_name(last))
    throw Refusal(text::quote_literal(last) + " is a name Windows keeps for a device");
  return last;
}

}  // namespace detail

std::string folder() {
  const std::string dir = paths::indicators_dir();
  std::error_code ec;
  // When the look itself fails, the folder is neither made nor seeded, and the caller's own file
  // work meets the error.
  if (fs::exists(dir, ec) || ec) return dir;
  paths::make_folder(dir);
  write_crlf(fs::path(dir) / "EXAMPLE.js", detail::EXAMPLE_JS);
  write_crlf(fs::path(dir) / "README.txt", detail::README_TXT);
  return dir;
}

json listing() { return js_files(true); }
json unreadable() { return js_files(false); }

std::string read(std::string_view name) {
  const std::string file = detail::named(name);
  const fs::path full = fs::path(folder()) / file;
  std::error_code ec;
  if (!fs::is_regular_file(full, ec)) throw NotFound(file, full.string());
  return paths::read_bytes(full.string(), "cannot read the indicator module");
}

json add(std::string_view source) {
  const std::string given = text::trim(source);
  // Nothing is looked at on a network location, so none is ever contacted.
  if (paths::is_network(given)) throw Refusal(std::string(FROM_NETWORK));
  const std::string path = paths::detail::expand_path(given);
  // Checked again because expansion can turn a harmless-looking text into a network path; the file
  // is first touched below this line.
  if (paths::is_network(path)) throw Refusal(std::string(FROM_NETWORK));
  if (!text::lower(path).ends_with(".js")) throw Refusal("an indicator is a .js file");
  const std::string file = detail::named(path);
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) throw Refusal("there is no file at " + path);
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) throw OsError(ec.value(), "cannot read the indicator", path);
  if (size > ONE_FILE) throw Refusal(std::string(TOO_LARGE));
  const fs::path target = fs::path(folder()) / file;
  // A module picked from the folder itself is already in place, and copying a file onto itself is
  // an error.
  if (target.string() != path) {
    fs::copy_file(path, target, fs::copy_options::overwrite_existing, ec);
    if (ec) throw OsError(ec.value(), "cannot copy the indicator", path, target.string());
    // The copy keeps the source's modification time where possible; failing to set it does not
    // fail the add.
    const auto when = fs::last_write_time(path, ec);
    if (!ec) fs::last_write_time(target, when, ec);
  }
  return row(file, fs::file_size(target));
}

json save(std::string_view name, std::string_view text, bool replace) {
  if (text::trim(text).empty()) throw Refusal("there is nothing to save");
  if (text.size() > ONE_FILE) throw Refusal(std::string(TOO_LARGE));
  const std::string file = detail::named(name);
  const std::string dir = folder();
  const fs::path target = fs::path(dir) / file;
  // Held across both the look and the write. Otherwise two saves of one new name could each find
  // it free, and the later would replace the earlier unasked.
  std::lock_guard lock(save_lock(dir));
  std::error_code ec;
  if (!replace && fs::exists(target, ec)) {
    const std::string held = text::decode_lossy(paths::read_bytes(target.string(), "cannot read the indicator module"));
    // Saving the same text again is no conflict: it is written once more and answered as a
    // success.
    if (held != text) {
      throw Refusal(file + " is already there, and it is not written over; remove it first to replace it");
    }
  }
  paths::write_aside(target.string(), text);
  return row(file, fs::file_size(target));
}

std::optional<json> remove(std::string_view name) {
  const std::string file = detail::named(name);
  const fs::path target = fs::path(folder()) / file;
  std::error_code ec;
  // A folder named like a module counts as absent and is not deleted.
  if (!fs::is_regular_file(target, ec)) return std::nullopt;
  if (!fs::remove(target, ec)) {
    if (ec) throw OsError(ec.value(), "cannot remove the indicator", target.string());
    return std::nullopt;  // gone between the look and the removal
  }
  return json{{"removed", file}};
}

json reveal() {
  const std::string dir = folder();
  try {
    platform::programs().open_address(dir);
  } catch (...) {
    // The answer is the same: the person can open the folder by its path.
  }
  return {{"folder", dir}};
}

}  // namespace tolmar::custom
