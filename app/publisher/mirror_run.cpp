// The mirror job's run: every chosen instrument in turn restored, topped up
// to its slice of the budget, cut, published and removed from the store.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>

#include "app/core/clock.hpp"
#include "app/core/dates.hpp"
#include "app/mirror/listing.hpp"
#include "app/profile/folders.hpp"
#include "app/publisher/mirror_job.hpp"
#include "app/publisher/numbers.hpp"
#include "app/store/catalog.hpp"
#include "app/store/store.hpp"

namespace tolmar::mirror_job {
namespace fs = std::filesystem;
namespace {

using detail::grouped;

// Formats with a set number of decimals: 12.345 with 1 gives "12.3".
std::string fixed(double value, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  return buf;
}

// A missing, non-numeric or zero time shows as "-" rather than as a day in 1970.
std::string day_of(const json& entry, const char* key) {
  const double t = number(entry, key, 0);
  if (t == 0) return "-";
  const store::DateTime d = store::from_unix(t);
  return dates::iso({d.year, d.month, d.day});
}

// Called between the steps of an instrument, never between its uploads and the index that names
// them. The exception lets run delete the folder before it passes the stop on.
void stop_if_asked() {
  if (stop_requested()) throw Stopped();
}

// State of one run. The settings and the stream are references and must outlive it. The index
// starts as what is published, and an instrument's entry is replaced only once its new pieces are
// uploaded, so a failure before that leaves the old entry standing.
struct Run {
  const RunSettings& s;
  std::ostream& out;
  std::string repo;
  json index;
  std::vector<std::string> touched;

  std::string index_path() const { return s.out_dir + "/" + std::string(portable::INDEX); }

  // One instrument's steps between its header and the removal of its folder.
  void refresh(const std::string& symbol, const json& entry, double deadline,
               std::int64_t remaining, double started) {
    const std::int64_t restored = restore(symbol, s.base_url, entry);
    stop_if_asked();
    if (restored > 0)
      out << "  restored " << grouped(restored) << " bars from the mirror" << std::endl;
    // Counted after the restore, so that bars put back from the mirror do not pass for new ones.
    // If 1000 were restored and 1000 are there after the download, the gain is 0 and the run can
    // count as stalled.
    const std::int64_t before = store::bar_count(symbol);
    const bool has_parts = entry.is_object() && entry.contains("parts") &&
                           entry["parts"].is_array() && !entry["parts"].empty();
    // An entry without pieces whose history is complete and recently checked needs only cutting,
    // so the download is skipped.
    const bool only_shape = entry.is_object() && !has_parts && number(entry, "backlog", 0) == 0 &&
                            detail::age_hours(entry) <= REFRESH_HOURS;
    std::shared_ptr<fetch::Progress> progress;
    if (s.recut_only || only_shape) {
      out << "  re-cut only, not backfilled" << std::endl;
      // An empty stand-alone Progress, so that the code below can read its failures without a null
      // check.
      progress = std::make_shared<fetch::Progress>(symbol, 0);
    } else {
      progress = with_ticker(symbol, slice_for(deadline, remaining), out);
      stop_if_asked();
    }
    const json fresh = pack_pieces(symbol, s.out_dir, entry, store::bar_count(symbol) - before);
    stop_if_asked();
    // Leaves before the index or the list of touched instruments changes, so an earlier entry
    // stays published.
    if (fresh.is_null()) {
      out << "  nothing to publish" << std::endl;
      // The lock guards the list of failures, which a ticker that was detached may still be
      // reading through its snapshot.
      std::lock_guard hold(progress->lock);
      if (!progress->failed.empty()) {
        out << "  " << progress->failed.size() << " failed, first: " << progress->failed.front()
            << "\n";
      }
      return;
    }
    // Published pieces by part label. A piece without a label is left out, and its fresh
    // counterpart then counts as new.
    std::map<std::string, json> old;
    if (has_parts) {
      for (const json& piece : entry["parts"]) {
        if (piece.is_object() && piece.contains("part") && piece["part"].is_string()) {
          old[piece["part"].get<std::string>()] = piece;
        }
      }
    }
    std::vector<json> moved;
    std::set<std::string> kept;
    for (const json& piece : fresh["parts"]) {
      kept.insert(piece["file"].get<std::string>());
      const auto it = old.find(piece["part"].get<std::string>());
      // A label not published before is compared with null and so always uploaded. Where only one
      // of three pieces has a new sha or file name, only that one is sent.
      if (detail::stale(it == old.end() ? json(nullptr) : it->second, piece))
        moved.push_back(piece);
    }
    // Pieces go up before the index, so that the index never names a file that is not there yet.
    if (s.do_upload) {
      for (const json& piece : moved) {
        upload(s.out_dir + "/" + piece["file"].get<std::string>(), s.tag, repo);
      }
    }
    std::vector<std::string> superseded;
    // Files the old entry names and the new one does not. They are gathered before the entry is
    // replaced but deleted only after the new index is up.
    for (const std::string& file : portable::files_in(entry)) {
      if (!kept.count(file)) superseded.push_back(file);
    }
    index[symbol] = fresh;
    touched.push_back(symbol);

    std::string labels;
    double moved_bytes = 0;
    for (const json& piece : moved) {
      labels += (labels.empty() ? "" : "+") + piece["part"].get<std::string>();
      moved_bytes += number(piece, "bytes", 0);
    }
    const std::int64_t stalled = static_cast<std::int64_t>(number(fresh, "stalled", 0));
    out << "  " << grouped(static_cast<std::int64_t>(number(fresh, "bars", 0))) << " bars  "
        << day_of(fresh, "first") << " .. " << day_of(fresh, "last") << "  "
        << fixed(number(fresh, "bytes", 0) / 1e6, 0) << " MB in " << fresh["parts"].size()
        << " pieces, " << (labels.empty() ? "none" : labels) << " rewritten ("
        << fixed(moved_bytes / 1e6, 1)
        << " MB uploaded)  backlog=" << static_cast<std::int64_t>(number(fresh, "backlog", 0))
        << (stalled != 0 ? "  STALLED x" + std::to_string(stalled) : "") << "  ("
        << fixed(clock::now() - started, 0) << "s)" << std::endl;
    // The same limit makes choose stop putting the instrument in its first group.
    if (stalled >= STALLED_AFTER) {
      out << "::warning::" << symbol
          << " cannot be backfilled from this machine; publish it from one that can reach the "
             "source"
          << std::endl;
    }

    // Written after each instrument, so a run that ends early keeps what it has finished. Without
    // uploading, the pieces stay in the output folder and nothing published is deleted.
    write_index(index, s.out_dir);
    if (!s.do_upload) return;
    upload(index_path(), s.tag, repo);
    // Only now that the index no longer names them may the old files go.
    remove_superseded(superseded);
    // Clears the instrument's pieces from the output folder, including the unchanged ones that
    // were not uploaded, so the disk need not hold all instruments at once.
    for (const json& piece : fresh["parts"]) {
      std::error_code ignored;
      fs::remove(s.out_dir + "/" + piece["file"].get<std::string>(), ignored);
    }
  }

  // remove_files writes only when a deletion fails, so each file gets its own stream and an empty
  // text means that it was removed.
  void remove_superseded(const std::vector<std::string>& files) {
    for (const std::string& file : files) {
      std::ostringstream said;
      remove_files({file}, s.tag, repo, said, SUPERSEDED_SAID);
      if (said.str().empty()) {
        out << "  removed superseded " << file << std::endl;
      } else {
        out << said.str() << std::flush;
      }
    }
  }
};

}  // namespace

// An instrument that fails with an ordinary exception is reported and the loop goes on, while
// Stopped ends the run after the folder is cleaned up. Errors before the loop, such as an
// unreadable listing, end it at once.
json run(const RunSettings& s, std::ostream& out) {
  Run r{s, out, repo_of(s.base_url), json::object(), {}};
  if (s.do_upload && r.repo.empty()) {
    throw Refusal("cannot tell which repository " + s.base_url +
                  " publishes to, and guessing would upload to whatever this directory happens "
                  "to be.");
  }
  if (s.do_upload) out << "  publishing to " << r.repo << ", tag " << s.tag << "\n" << std::endl;
  paths::make_folder(s.out_dir);
  out << "=== what is published now ===" << std::endl;
  r.index = published(s.base_url, out);
  out.flush();

  std::vector<std::string> symbols;
  // Direct instruments are not mirrored: they are left out here, and the entries they still have
  // are pruned below.
  for (const std::string& symbol : s.symbols) {
    if (!catalog::is_direct(symbol)) symbols.push_back(symbol);
  }
  const std::vector<Taken> dropped = prune(r.index, s.do_upload, r.repo, out);
  if (!dropped.empty()) {
    write_index(r.index, s.out_dir);
    if (s.do_upload) {
      // The shortened index goes up before the files are deleted, so a reader is never sent to a
      // file that is gone.
      upload(r.index_path(), s.tag, r.repo);
      for (const Taken& t : dropped) remove_files(t.files, s.tag, r.repo, out);
    }
  }

  const std::vector<std::string> chosen = choose(symbols, r.index);
  out << "\n" << chosen.size() << " of " << symbols.size() << " instruments need work this run\n";
  if (!chosen.empty()) {
    out << " ";
    for (std::size_t i = 0; i < chosen.size() && i < 12; ++i) out << " " << chosen[i];
    out << (chosen.size() > 12 ? " ..." : "") << "\n";
  }
  // Minutes of 0 mean no limit. With 90 the deadline lies 5400 seconds ahead.
  const double deadline = s.minutes != 0 ? clock::now() + s.minutes * 60 : 0;

  bool out_of_time = false;
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    const std::string& symbol = chosen[i];
    stop_if_asked();
    // Looked at only between instruments. The download keeps to its slice, but cutting and
    // uploading may still run past the deadline.
    if (deadline != 0 && clock::now() > deadline) {
      out_of_time = true;
      out << "\n=== out of time; " << chosen.size() - r.touched.size()
          << " left for the next run ===" << std::endl;
      break;
    }
    const double started = clock::now();
    // A copy, because refresh replaces the entry in the index and compares against the old one.
    const json entry = r.index.contains(symbol) ? r.index[symbol] : json(nullptr);
    out << "\n=== " << symbol << " ===" << std::endl;
    // The publishing machine keeps no store between runs; a folder that was
    // there before this instrument started is someone's history, not ours.
    const bool ours = !fs::exists(store::sym_dir(symbol));
    try {
      // The count includes the current instrument: with 10 chosen and index 3 the time left is
      // shared among 7.
      r.refresh(symbol, entry, deadline, static_cast<std::int64_t>(chosen.size() - i), started);
    } catch (const Stopped&) {
      if (ours) forget(symbol);
      throw;
    } catch (const std::exception& e) {
      out << "::warning::" << symbol << " failed: " << e.what() << std::endl;
    }
    if (ours) {
      forget(symbol);
    } else {
      out << "  WARNING " << symbol
          << "'s store folder was there before this run; it is left as it was" << std::endl;
    }
  }

  write_index(r.index, s.out_dir);
  // Sends the index once more if anything changed, which also makes up for an instrument whose own
  // index upload failed after its entry was replaced.
  if (s.do_upload && (!r.touched.empty() || !dropped.empty())) {
    upload(r.index_path(), s.tag, r.repo);
  }
  // The totals cover the whole mirror, not only the instruments of this run.
  std::int64_t bars = 0, backfilling = 0;
  double bytes = 0;
  for (const auto& [symbol, entry] : r.index.items()) {
    bars += static_cast<std::int64_t>(number(entry, "bars", 0));
    bytes += number(entry, "bytes", 0);
    backfilling += number(entry, "backlog", 0) > 0;
  }
  out << "\n=== mirror now ===\n"
      << "  " << r.index.size() << " instruments, " << grouped(bars) << " bars, "
      << fixed(bytes / 1e6, 0) << " MB\n"
      << "  " << r.touched.size() << " updated this run, " << backfilling << " still backfilling\n";
  json result = json::object();
  result["published"] = r.index.size();
  result["touched"] = r.touched;
  result["backfilling"] = backfilling;
  result["out_of_time"] = out_of_time;
  return result;
}

}  // namespace tolmar::mirror_job
