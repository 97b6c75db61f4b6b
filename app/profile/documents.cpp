#include "app/profile/documents.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <utility>

#include <openssl/rand.h>

#include "app/core/clock.hpp"
#include "app/core/text.hpp"
#include "app/platform/filelock.hpp"
#include "app/platform/files.hpp"
#include "app/profile/folders.hpp"
#include "app/profile/safe_write.hpp"

namespace tolmar::documents {
namespace fs = std::filesystem;

namespace {

using Entries = json::object_t::Container;

// How often a call looks again whether another process let go of a document.
constexpr double LOCK_POLL = 0.05;

// `n` random bytes as lowercase hexadecimal digits.
std::string random_hex(std::size_t n) {
  std::vector<unsigned char> b(n);
  if (RAND_bytes(b.data(), static_cast<int>(n)) != 1) {
    // Never expected; the clock still tells this call from the last one.
    auto t = static_cast<unsigned long long>(clock::monotonic() * 1e9) ^ static_cast<unsigned long long>(::getpid());
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(t >> (8 * (i % 8))) ^ static_cast<unsigned char>(i);
  }
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : b) {
    out.push_back(HEX[c >> 4]);
    out.push_back(HEX[c & 15]);
  }
  return out;
}

// The lock of one document file among this process's threads, made on first
// use and kept for the life of the process.
std::mutex& lock_for(const std::string& path) {
  static std::mutex guard;
  static auto& locks = *new std::unordered_map<std::string, std::unique_ptr<std::mutex>>();
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  const std::string key = absolute.lexically_normal().string();
  std::lock_guard held(guard);
  auto& slot = locks[key];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

// The hold of this process on a document against other processes: an
// open-file lock on "<document>.lock", waited for up to LOCK_WAIT.
class HeldFile {
 public:
  explicit HeldFile(const std::string& document) {
    fd_ = platform::files().open(document + ".lock", O_RDWR | O_CREAT, 0600);
    const long pauses = std::lround(LOCK_WAIT / LOCK_POLL);
    for (long i = 0; !platform::try_lock_file(fd_); ++i) {
      if (i >= pauses) {
        ::close(fd_);
        throw Unreadable();
      }
      clock::sleep(LOCK_POLL);
    }
  }
  ~HeldFile() {
    platform::unlock_file(fd_);
    ::close(fd_);
  }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

 private:
  int fd_ = -1;
};

bool is_num(const json& v) { return v.is_number() || v.is_boolean(); }

// A number (or true and false) as a value every stamp and count fits in
// exactly: the long double holds 64 bits of digits.
long double num(const json& v) {
  switch (v.type()) {
    case json::value_t::boolean: return v.get<bool>() ? 1 : 0;
    case json::value_t::number_integer: return static_cast<long double>(v.get<std::int64_t>());
    case json::value_t::number_unsigned: return static_cast<long double>(v.get<std::uint64_t>());
    case json::value_t::number_float: return static_cast<long double>(v.get<double>());
    default: return 0;
  }
}

// The name a line goes by: its `id` as text, an integer in plain decimal;
// false when the line has no lasting name.
bool line_name(const json& line, std::string& name) {
  if (!line.is_object()) return false;
  const auto id = line.find("id");
  if (id == line.end()) return false;
  if (id->is_string()) {
    name = id->get<std::string>();
  } else if (id->is_number_unsigned()) {
    name = std::to_string(id->get<std::uint64_t>());
  } else if (id->is_number_integer()) {
    name = std::to_string(id->get<std::int64_t>());
  } else {
    return false;
  }
  return true;
}

bool all_valid(const json& v) {
  switch (v.type()) {
    case json::value_t::string: return text::valid_utf8(v.get_ref<const std::string&>());
    case json::value_t::array:
      return std::all_of(v.begin(), v.end(), [](const json& e) { return all_valid(e); });
    case json::value_t::object:
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!text::valid_utf8(it.key()) || !all_valid(it.value())) return false;
      }
      return true;
    default: return true;
  }
}

json mended(const json& v) {
  switch (v.type()) {
    case json::value_t::string: return text::decode_lossy(v.get_ref<const std::string&>());
    case json::value_t::array: {
      json out = json::array();
      for (const json& e : v) out.push_back(mended(e));
      return out;
    }
    case json::value_t::object: {
      // Two names that differ only in broken bytes mend to one: the first's
      // place, the last's value.
      json out = json::object();
      Entries& members = out.get_ref<json::object_t&>();
      std::unordered_map<std::string, std::size_t> where;
      for (auto it = v.begin(); it != v.end(); ++it) {
        std::string name = text::decode_lossy(it.key());
        const auto [slot, fresh] = where.emplace(name, members.size());
        if (fresh) {
          members.emplace_back(std::move(name), mended(it.value()));
        } else {
          members[slot->second].second = mended(it.value());
        }
      }
      return out;
    }
    default: return v;
  }
}

// Puts `text` in place of the document at `path`: a temporary file of the
// user's alone beside it, forced to the disk, renamed over it with tries,
// then the folder synced. The temporary file never outlives the call.
void replace_with(const std::string& path, const std::string& text) {
  // Named as every whole-file write names its temporary file, with this
  // process's number, so a start after a crash can tell it was left behind.
  const std::string tmp = paths::detail::temporary_name(path);
  try {
    paths::detail::write_synced(platform::files().open(tmp, O_WRONLY | O_CREAT | O_TRUNC, 0600), text, tmp);
    // Another handle on the document (a reader, a scanner) refuses a replace
    // for as long as it is open.
    paths::detail::rename_over(tmp, path, TRIES, [](int) { return PAUSE; });
  } catch (...) {
    std::error_code ec;
    fs::remove(tmp, ec);
    throw;
  }
  paths::sync_folder_of(path);
}

// The name a broken document is moved aside to: the local time and a few
// random digits after ".bad-".
std::string aside_name(const std::string& path) {
  const auto seconds = static_cast<std::time_t>(clock::now());
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  return path + ".bad-" + stamp + "-" + random_hex(3);
}

}  // namespace

namespace detail {

Doc::Doc(json object) : obj_(std::move(object)) {
  if (!obj_.is_object()) obj_ = json::object();
  reindex();
}

void Doc::reindex() {
  index_.clear();
  const Entries& entries = obj_.get_ref<json::object_t&>();
  for (std::size_t i = 0; i < entries.size(); ++i) index_[entries[i].first] = i;
}

const json* Doc::find(const std::string& name) const {
  const auto it = index_.find(name);
  if (it == index_.end()) return nullptr;
  const Entries& entries = obj_.get_ref<const json::object_t&>();
  return &entries[it->second].second;
}

void Doc::put(const std::string& name, json entry) {
  Entries& entries = obj_.get_ref<json::object_t&>();
  const auto it = index_.find(name);
  if (it != index_.end()) {
    entries[it->second].second = std::move(entry);
    return;
  }
  index_[name] = entries.size();
  entries.emplace_back(name, std::move(entry));
}

void Doc::drop(const std::vector<bool>& gone) {
  Entries& entries = obj_.get_ref<json::object_t&>();
  Entries kept;
  kept.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i >= gone.size() || !gone[i]) kept.emplace_back(std::move(entries[i]));
  }
  entries.swap(kept);
  reindex();
}

const Kind& kind_of(std::string_view kind) {
  for (const Kind& k : KINDS) {
    if (k.name == kind) return k;
  }
  throw Refusal(std::string(NOT_KEPT_HERE));
}

std::string path(std::string_view kind, const std::string& folder) {
  const Kind& k = kind_of(kind);
  const std::string where = folder.empty() ? fs::path(paths::config_file()).parent_path().string() : folder;
  paths::make_folder(where);
  return (fs::path(where) / (std::string(k.name) + ".json")).string();
}

std::string text_of(const json& document) { return jsonio::dump(document, FILE_FORM); }

json load(const std::string& path) {
  bool broken = false;
  for (int attempt = 0; attempt < TRIES; ++attempt) {
    broken = false;
    std::string bytes;
    try {
      bytes = paths::read_whole(path);
    } catch (const OsError& e) {
      // Missing at the first try may be a replace under way elsewhere; still
      // missing a try later, there is no document.
      std::error_code ec;
      if (e.err() == ENOENT && attempt > 0 && !fs::exists(path, ec)) return json::object();
      clock::sleep(PAUSE);
      continue;
    }
    // Strict UTF-8 with no byte-order mark, holding exactly one JSON value.
    std::optional<json> value;
    if (!bytes.starts_with("\xEF\xBB\xBF") && text::valid_utf8(bytes)) value = jsonio::parse(bytes);
    if (value) return value->is_object() ? std::move(*value) : json::object();
    broken = true;
    clock::sleep(PAUSE);
  }
  // A document is replaced whole, so one that opened every time and never
  // parsed is not a write under way: it is kept aside and started again.
  if (broken) {
    try {
      platform::files().rename(path, aside_name(path));
      return json::object();
    } catch (const OsError&) {
      // refused below
    }
  }
  throw Unreadable();
}

json stamp(const json& entry) {
  if (!entry.is_object()) return 0;
  const auto it = entry.find("at");
  if (it == entry.end() || !it->is_number()) return 0;
  if (it->is_number_float() && !std::isfinite(it->get<double>())) return 0;
  return *it;
}

long double at(const json& entry) { return num(stamp(entry)); }

bool truthy(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return false;
    case json::value_t::boolean: return v.get<bool>();
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: return num(v) != 0;
    case json::value_t::string: return !v.get_ref<const std::string&>().empty();
    case json::value_t::array:
    case json::value_t::object: return !v.empty();
    default: return true;
  }
}

bool edited(const json& entry) {
  if (!entry.is_object()) return false;
  const auto it = entry.find("ed");
  return it != entry.end() && truthy(*it);
}

json step(const json& s) {
  if (s.is_number_unsigned()) {
    const auto v = s.get<std::uint64_t>();
    if (v < std::numeric_limits<std::uint64_t>::max()) return v + 1;
    return std::nextafter(static_cast<double>(v), HUGE_VAL);
  }
  if (s.is_number_integer()) {
    const auto v = s.get<std::int64_t>();
    if (v < std::numeric_limits<std::int64_t>::max()) return v + 1;
    return std::nextafter(static_cast<double>(v), HUGE_VAL);
  }
  const double d = s.is_number_float() ? s.get<double>() : static_cast<double>(num(s));
  double next = d + 1.0;
  if (next == d) next = std::nextafter(d, HUGE_VAL);  // past 2^53 one is lost in rounding
  return std::isfinite(next) ? next : d;
}

json edit_stamp(long long now_ms, long double kept_at) {
  const long double whole_part = std::trunc(kept_at);
  if (whole_part < static_cast<long double>(now_ms)) return now_ms;
  if (whole_part < static_cast<long double>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(whole_part) + 1;
  }
  // Past what a whole number holds: the next double above the kept stamp.
  const double near = static_cast<double>(whole_part);
  const double next = static_cast<long double>(near) > whole_part ? near : std::nextafter(near, HUGE_VAL);
  return std::isfinite(next) ? next : near;
}

bool same(const json& a, const json& b) {
  if (is_num(a) && is_num(b)) return num(a) == num(b);
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case json::value_t::object: {
      if (a.size() != b.size()) return false;
      for (auto it = a.begin(); it != a.end(); ++it) {
        const auto other = b.find(it.key());
        if (other == b.end() || !same(it.value(), *other)) return false;
      }
      return true;
    }
    case json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!same(a[i], b[i])) return false;
      }
      return true;
    }
    default: return a == b;
  }
}

Lines lines(const json& entry) {
  const json* list = nullptr;
  if (entry.is_array()) {
    list = &entry;
  } else if (entry.is_object()) {
    const auto it = entry.find("items");
    if (it != entry.end()) list = &*it;
  }
  if (!list || !list->is_array()) return {};
  Lines out;
  std::string name;
  for (const json& line : *list) {
    if (!line_name(line, name)) return {};
    const auto [it, fresh] = out.where.emplace(name, out.order.size());
    if (fresh) {
      out.order.emplace_back(name, &line);
    } else {
      out.order[it->second].second = &line;
    }
  }
  out.named = true;
  return out;
}

long double line_at(const json& line) {
  if (!line.is_object()) return 0;
  const auto it = line.find("at");
  return it != line.end() && it->is_number() ? num(*it) : 0;
}

json lay_lines(const json* had, json v) {
  json base;
  bool has_base = false;
  if (v.is_object()) {
    if (const auto it = v.find("base"); it != v.end()) {
      base = std::move(*it);
      has_base = true;
      v.erase(it);
    }
  }
  if (!had || had->is_null()) return v;

  const Lines mine = lines(v), theirs = lines(*had);
  const bool base_names = has_base && base.is_array() &&
                          std::all_of(base.begin(), base.end(), [](const json& n) { return n.is_string(); });
  if (!base_names || !mine.named || !theirs.named) return at(v) >= at(*had) ? v : *had;

  std::unordered_set<std::string> seen;
  for (const json& n : base) seen.insert(n.get<std::string>());

  // The kept lines, less those the page saw and removed.
  std::vector<const json*> out;
  std::unordered_map<std::string, std::size_t> where;
  for (const auto& [name, line] : theirs.order) {
    if (seen.count(name) && !mine.where.count(name)) continue;
    where.emplace(name, out.size());
    out.push_back(line);
  }
  // The page's lines over them: a kept line changed later stays.
  for (const auto& [name, line] : mine.order) {
    const auto it = where.find(name);
    if (it == where.end()) {
      where.emplace(name, out.size());
      out.push_back(line);
      continue;
    }
    const json* other = out[it->second];
    const bool keep = other != line && !same(*other, *line) && line_at(*other) > line_at(*line);
    if (!keep) out[it->second] = line;
  }

  bool differs = out.size() != mine.order.size();
  for (std::size_t i = 0; !differs && i < out.size(); ++i) {
    differs = out[i] != mine.order[i].second && !same(*out[i], *mine.order[i].second);
  }
  // The page's lines are this call's own, and are moved; the kept ones are copied.
  json& own = v.is_array() ? v : v["items"];
  const json* own_begin = own.get_ref<json::array_t&>().data();
  const json* own_end = own_begin + own.size();
  json items = json::array();
  items.get_ref<json::array_t&>().reserve(out.size());
  for (const json* line : out) {
    if (!std::less<const json*>{}(line, own_begin) && std::less<const json*>{}(line, own_end)) {
      items.push_back(std::move(own[static_cast<std::size_t>(line - own_begin)]));
    } else {
      items.push_back(*line);
    }
  }
  const json mine_at = stamp(v), kept_at = stamp(*had);
  json stamp_out = num(mine_at) >= num(kept_at) ? mine_at : kept_at;
  if (differs) stamp_out = step(stamp_out);

  json result = v.is_object() ? std::move(v) : json::object();
  result["items"] = std::move(items);
  result["at"] = std::move(stamp_out);
  return result;
}

void prune(std::string_view kind, Doc& kept, double now_ms) {
  if (kind != "shots") return;
  const long double old = static_cast<long double>(now_ms) - static_cast<long double>(GONE_FOR);
  const Entries& entries = kept.object().get_ref<const json::object_t&>();
  std::vector<bool> gone(entries.size());
  bool any = false;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const json& e = entries[i].second;
    if (!e.is_object()) continue;
    const auto mark = e.find("gone");
    if (mark != e.end() && truthy(*mark) && at(e) < old) gone[i] = any = true;
  }
  if (any) kept.drop(gone);
}

std::size_t size(const json& entry) { return entry.is_null() ? 0 : jsonio::dump(entry, FILE_FORM).size(); }

// The room a member takes in its document's text but for the ", " that
// parts it from a neighbour: its quoted name, ": " and its entry.
std::size_t member_size(const std::string& name, std::size_t entry_size) {
  return size(json(name)) + 2 + entry_size;
}

std::string fit(std::string_view kind, Doc& kept, const std::vector<std::string>& given,
                const std::unordered_map<std::string, json>* before, std::vector<std::string>& refused) {
  const std::size_t limit = kind_of(kind).limit;
  std::string text = text_of(kept.object());

  // Oldest first, never an entry of this write.
  if (text.size() > limit && (kind == "shots" || kind == "reviews")) {
    const std::unordered_set<std::string> brought(given.begin(), given.end());
    const Entries& entries = kept.object().get_ref<const json::object_t&>();
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (!brought.count(entries[i].first)) candidates.push_back(i);
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](std::size_t a, std::size_t b) { return at(entries[a].second) < at(entries[b].second); });
    // A member and its separator take as much room as the object of it alone.
    std::size_t running = text.size();
    std::vector<bool> gone(entries.size());
    for (const std::size_t i : candidates) {
      if (running <= limit) break;
      const std::size_t own = 2 + member_size(entries[i].first, size(entries[i].second));
      running -= std::min(running, own);
      gone[i] = true;
    }
    kept.drop(gone);
    text = text_of(kept.object());
  }

  // The diary puts back what this write grew, the largest growth first. The
  // size is kept running, exactly as the text would measure after each entry
  // put back, and the document is changed and written out once at the end.
  if (text.size() > limit && before) {
    struct Grown {
      const std::string* name;
      const json* was;       // its value as loaded; nullptr when it is new
      std::size_t now_size;  // of its entry as kept now
      long long growth;
    };
    std::vector<Grown> grew;
    for (const std::string& name : given) {
      const json* now = kept.find(name);
      if (!now) continue;
      const auto was = before->find(name);
      const json* was_entry = was == before->end() ? nullptr : &was->second;
      const std::size_t now_size = size(*now), was_size = was_entry ? size(*was_entry) : 0;
      grew.push_back({&name, was_entry, now_size,
                      static_cast<long long>(now_size) - static_cast<long long>(was_size)});
    }
    std::stable_sort(grew.begin(), grew.end(), [](const Grown& a, const Grown& b) { return a.growth > b.growth; });
    std::size_t running = text.size(), members = kept.size();
    std::size_t put_back = 0;
    for (const Grown& g : grew) {
      if (g.growth <= 0) break;
      if (g.was) {
        running -= static_cast<std::size_t>(g.growth);
      } else {
        // The member goes, and the ", " before or after it while another stays.
        running -= member_size(*g.name, g.now_size) + (members > 1 ? 2 : 0);
        --members;
      }
      ++put_back;
      if (running <= limit) break;
    }
    if (put_back > 0) {
      std::unordered_set<std::string_view> dropped;
      for (std::size_t i = 0; i < put_back; ++i) {
        const Grown& g = grew[i];
        if (g.was) {
          kept.put(*g.name, *g.was);
        } else {
          dropped.insert(*g.name);
        }
        refused.push_back(*g.name);
      }
      if (!dropped.empty()) {
        const Entries& entries = kept.object().get_ref<const json::object_t&>();
        std::vector<bool> gone(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i)
          gone[i] = dropped.count(entries[i].first) > 0;
        kept.drop(gone);
      }
      text = text_of(kept.object());
    }
    const std::unordered_set<std::string_view> refused_names(refused.begin(), refused.end());
    const bool all_refused = std::all_of(given.begin(), given.end(), [&](const std::string& name) {
      return refused_names.count(name) > 0;
    });
    if (!given.empty() && all_refused) throw Refusal(std::string(TOO_MUCH));
  }

  if (text.size() > limit) throw Refusal(std::string(TOO_MUCH));
  return text;
}

json whole(const json& v) { return all_valid(v) ? v : mended(v); }

}  // namespace detail

json read(std::string_view kind, const std::string& folder) {
  const std::string file = detail::path(kind, folder);
  std::lock_guard lock(lock_for(file));
  HeldFile held(file);
  return detail::load(file);
}

json write(std::string_view kind, const json& value, const std::string& folder) {
  const std::string file = detail::path(kind, folder);
  if (!value.is_object()) throw Refusal(std::string(NOT_READABLE));
  const bool drawings = kind == "drawings", diary = kind == "diary";

  // The entries this write brings, names cut to the kind's longest; names
  // equal once cut fold into one, in the first's place with the last's value.
  const std::size_t cut = detail::kind_of(kind).longest_name;
  std::vector<std::pair<std::string, json>> given;
  {
    const json mended = detail::whole(value);
    std::unordered_map<std::string, std::size_t> where;
    for (auto it = mended.begin(); it != mended.end(); ++it) {
      std::string name = text::cut(it.key(), cut);
      const auto [slot, fresh] = where.emplace(name, given.size());
      if (fresh) {
        given.emplace_back(std::move(name), it.value());
      } else {
        given[slot->second].second = it.value();
      }
    }
  }
  std::vector<std::string> names;
  for (const auto& [name, entry] : given) names.push_back(name);

  std::lock_guard lock(lock_for(file));
  HeldFile held(file);
  detail::Doc kept(detail::load(file));
  std::unordered_map<std::string, json> before;
  if (diary) {
    for (const std::string& name : names) {
      if (const json* was = kept.find(name)) before.emplace(name, *was);
    }
  }
  const auto now = static_cast<long long>(clock::now() * 1000.0);

  std::vector<std::pair<std::string, json>> stamped;
  for (auto& [name, v] : given) {
    const json* had = kept.find(name);
    if (detail::edited(v)) {
      // Taken whatever its own stamp says, and stamped by this clock one
      // step past what it replaces: a page whose clock runs fast cannot
      // write what no later edit replaces, nor one whose clock runs slow
      // lose its edits.
      v.erase("ed");
      if (drawings) v.erase("base");
      json given_at = detail::edit_stamp(now, had ? detail::at(*had) : 0);
      v["at"] = given_at;
      kept.put(name, std::move(v));
      stamped.emplace_back(name, std::move(given_at));
    } else if (drawings) {
      kept.put(name, detail::lay_lines(had, std::move(v)));
    } else if (!had || detail::at(v) >= detail::at(*had)) {
      kept.put(name, std::move(v));
    }
  }

  detail::prune(kind, kept, clock::now() * 1000.0);
  std::vector<std::string> refused;
  const std::string text = detail::fit(kind, kept, names, diary ? &before : nullptr, refused);
  replace_with(file, text);

  json answer = json::object();
  answer["kept"] = kept.size();
  if (!stamped.empty()) {
    // The names are this write's own and each comes once, so the members are
    // laid down as they come rather than looked up one by one.
    const std::unordered_set<std::string_view> refused_names(refused.begin(), refused.end());
    json at = json::object();
    Entries& members = at.get_ref<json::object_t&>();
    members.reserve(stamped.size());
    for (auto& [name, s] : stamped) {
      if (!refused_names.count(name)) members.emplace_back(name, std::move(s));
    }
    answer["at"] = std::move(at);
  }
  if (!refused.empty()) answer["refused"] = refused;
  return answer;
}

}  // namespace tolmar::documents
