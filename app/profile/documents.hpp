// The page's documents kept in the profile folder: the journal's diary, the
// drawings of every market, the index of the trade screenshots and the
// analysis reviews.
//
// A document is one JSON object whose members are entries; what an entry
// holds is the page's business, save `at` (its stamp, milliseconds since
// 1970), `ed` (typed on the page and not yet taken here), `gone` (a removed
// screenshot record) and, in the drawings, the lines in `items` named by
// their `id`, with `base` naming the lines of the copy the page read. The
// page sends the entries it changed; a write merges them entry by entry (the
// drawings line by line) into the kept document, stamps the edited ones by
// this program's clock, holds the document within its size limit and
// replaces the file whole.
//
// One lock per document file orders the threads of this process, and an
// open-file lock on "<kind>.json.lock" beside it orders other processes
// (taken after the first and held as long).
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/core/errors.hpp"
#include "app/core/jsonio.hpp"

namespace tolmar::documents {

inline constexpr std::string_view NOT_KEPT_HERE = "That is not something kept here.";
inline constexpr std::string_view NOT_READABLE = "That was not readable.";
inline constexpr std::string_view UNREADABLE = "That could not be read just now. Try again.";
inline constexpr std::string_view TOO_MUCH = "That is too much to keep. Remove some old entries.";

// A document that is there and cannot be read just now (another program
// holds it). Never taken for an empty document, which a write would then
// keep over the real one.
class Unreadable : public Refusal {
 public:
  Unreadable() : Refusal("Unreadable", std::string(UNREADABLE)) {}
};

struct Kind {
  std::string_view name;
  std::size_t limit;         // the largest file, in bytes
  std::size_t longest_name;  // of an entry, in characters
};
inline constexpr std::array<Kind, 4> KINDS = {{
    {"diary", 2097152, 40},
    {"drawings", 4194304, 40},
    {"shots", 2097152, 120},
    {"reviews", 524288, 40},
}};

// Tries of a read and of the final rename, and the pause after a failed try.
inline constexpr int TRIES = 20;
inline constexpr double PAUSE = 0.025;
// How long a call waits for another process's hold on a document.
inline constexpr double LOCK_WAIT = 5.0;
// How long a removed screenshot record is kept, in milliseconds (30 days).
inline constexpr double GONE_FOR = 2592000000.0;

// The file form: one line, ", " and ": ", characters outside ASCII as
// themselves. The size limits count this text's bytes.
inline constexpr jsonio::Style FILE_FORM{-1, ", ", ": ", false};

// The kept document of `kind` (an empty object when there is none), from
// `folder`, or from the profile folder when `folder` is empty. Refuses an
// unknown kind and a document that would not open (Unreadable).
json read(std::string_view kind, const std::string& folder = {});

// Keeps the entries of `value` (an object) in the document and answers
// {"kept": n, "at": {name: stamp} when it stamped any, "refused": [names]
// when the fitting refused any}. Refuses an unknown kind, a value that is no
// object, a document that would not open and a write over the limit; errors
// of the file system pass up, and the document then stays as it was.
json write(std::string_view kind, const json& value, const std::string& folder = {});

namespace detail {

// A document in memory: its entries in order, and where each name stands.
class Doc {
 public:
  Doc() = default;
  explicit Doc(json object);
  std::size_t size() const { return index_.size(); }
  const json* find(const std::string& name) const;
  // Replaces the entry in its place, or adds it at the end.
  void put(const std::string& name, json entry);
  // Drops every entry whose flag is set, by position.
  void drop(const std::vector<bool>& gone);
  const json& object() const { return obj_; }
  json take() && { return std::move(obj_); }

 private:
  void reindex();
  json obj_ = json::object();
  std::unordered_map<std::string, std::size_t> index_;
};

const Kind& kind_of(std::string_view kind);
std::string path(std::string_view kind, const std::string& folder = {});
// The file text of a document.
std::string text_of(const json& document);
// Reads the document at `path` by the tries; the caller holds its locks.
json load(const std::string& path);

// An entry's stamp: `at` when the entry is an object and `at` is a finite
// number that is not true or false, else 0.
json stamp(const json& entry);
long double at(const json& entry);
bool edited(const json& entry);
bool truthy(const json& value);
// One step past a stamp, never overflowing: an integer plus one while it
// fits, else the next larger double.
json step(const json& stamp);
// The stamp an edited entry gets: the larger of `now_ms` and one more than
// the whole part of the kept entry's stamp.
json edit_stamp(long long now_ms, long double kept_at);

// JSON values compared as values: objects regardless of member order, 1
// equal to 1.0, true equal to 1.
bool same(const json& a, const json& b);

// The lines of a drawings entry by name, in order (a repeated name keeps its
// first place and the last line); `named` is false when a line has no
// lasting name or the entry is not lines.
struct Lines {
  bool named = false;
  std::vector<std::pair<std::string, const json*>> order;
  std::unordered_map<std::string, std::size_t> where;
};
Lines lines(const json& entry);
long double line_at(const json& line);
// The entry to keep of one market: the page's `v` laid line by line over
// the kept `had` (nullptr when none is kept).
json lay_lines(const json* had, json v);

// Removes old tombstones of the screenshots index.
void prune(std::string_view kind, Doc& kept, double now_ms);
// The size of a value in the file form; 0 for null.
std::size_t size(const json& entry);
// The document's text within its limit: shots and reviews give up their
// oldest entries not in `given`, the diary puts back the entries of this
// write that grew and names them in `refused` (`before`: their values as
// loaded, for the names the document had); whatever is still over is refused.
std::string fit(std::string_view kind, Doc& kept, const std::vector<std::string>& given,
                const std::unordered_map<std::string, json>* before,
                std::vector<std::string>& refused);
// Every text in `v` as valid UTF-8, broken pieces as U+FFFD.
json whole(const json& v);

}  // namespace detail
}  // namespace tolmar::documents
