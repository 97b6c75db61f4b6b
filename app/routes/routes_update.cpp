// The self-update route, /api/update: GET asks whether a newer version is
// offered (or, with job=1, reports the installer download); POST downloads
// the installer as a background job, or, with do "run", hands over to the
// checked installer, after which the program ends itself.
//
// The installer job lives in the job table under "__update__", beside the
// history downloads, and is polled the same way. Instrument jobs are keyed
// by upper-case symbols, so the key never meets one.
#include <filesystem>
#include <string>

#include "app/core/errors.hpp"
#include "app/core/text.hpp"
#include "app/core/version.hpp"
#include "app/downloads/jobs.hpp"
#include "app/downloads/stops.hpp"
#include "app/routes/routes.hpp"
#include "app/server/heartbeat.hpp"
#include "app/update/update.hpp"

namespace tolmar::server {
namespace {

constexpr std::string_view KEY = "__update__";
constexpr std::string_view NOTHING_CHECKED = "there is nothing checked to run";
constexpr std::string_view NO_JOB = "no update download is running";
constexpr std::string_view NO_INSTALLER = "this release publishes no installer";
// What the run's second look at the file says when it no longer matches.
constexpr std::string_view CHANGED = "the installer changed after it was checked";

// The installer job: a progress record with the three fields of its own,
// and the size and digest the signed manifest gave, which the run checks
// once more just before it starts the file.
struct InstallerJob : fetch::Progress {
  InstallerJob() : Progress("update", 0) {
    // Nothing of this job counts as arrived: it is ok exactly when nothing
    // failed.
    arrived = 0;
  }
  // Under the record's lock.
  std::string installer, version;
  update::InstallerSpec spec;
  // Under the table's lock.
  bool handed_over = false;
};
using Job = std::shared_ptr<InstallerJob>;

// This route is the only one that puts a record under KEY.
Job as_job(const jobs::Record& r) { return std::static_pointer_cast<InstallerJob>(r); }

Job current() {
  Job job;
  jobs::inspect([&](const jobs::Entries& all) {
    for (const auto& [key, record] : all) {
      if (key == KEY) job = as_job(record);
    }
  });
  return job;
}

bool is_finished(const fetch::Progress& p) {
  std::lock_guard hold(p.lock);
  return p.finished;
}

// Whether a finished installer download is of an older version than
// `named`, or, with none, than the version the last remembered check named.
bool behind(const InstallerJob& job, const std::optional<json>& named = std::nullopt) {
  json name = named ? *named : json();
  if (!named) {
    const json held = update::detail::state();
    const json last = held.is_object() && held.contains("last") ? held["last"] : json();
    name = update::detail::member_text(last, "version");
  }
  if (!name.is_string() || name.get_ref<const std::string&>().empty()) return false;
  std::string mine;
  {
    std::lock_guard hold(job.lock);
    mine = job.version;
  }
  return version::newer(name.get<std::string>(), mine.empty() ? "0.0.0" : mine);
}

json not_started(InstallerJob& job, const std::string& said, const std::string& why) {
  {
    std::lock_guard hold(job.lock);
    job.failed.push_back(why);
    job.message = said;
    job.finished = true;
  }
  json answer = job.snapshot();
  answer["started"] = false;
  answer["problem"] = said;
  return answer;
}

// The download thread: fetches and proves the installer, then clears what
// earlier updates left. A shutdown stops it through its progress callback;
// the part stays for the next press.
void carry(const Job& job, const json& manifest, const std::string& base, std::stop_token stop) {
  std::string name;
  try {
    {
      std::lock_guard hold(job->lock);
      job->message = "downloading";
      name = job->spec.name;
    }
    const auto moved = [&](std::int64_t done, std::int64_t) {
      if (stop.stop_requested()) throw Error("Stopped", "the program is closing");
      std::lock_guard hold(job->lock);
      job->done = done;
    };
    const std::string path = update::fetch_installer(manifest, base, moved);
    update::clear_downloads(path);
    std::lock_guard hold(job->lock);
    job->installer = path;
    job->bars = 1;
    job->message = "checked";
  } catch (...) {
    const std::exception_ptr e = std::current_exception();
    std::exception_ptr behind_it = e;
    try {
      std::rethrow_exception(e);
    } catch (const Error& own) {
      if (own.cause()) behind_it = own.cause();
    } catch (...) {
    }
    // The reason is for a developer, but the page shows the job too: the
    // server's address is taken out of it.
    const std::string why =
        text::cut(update::detail::cleaned(update::detail::text_of(behind_it), base, name), 300);
    const std::string said = fetch::why_it_stopped(e);
    std::lock_guard hold(job->lock);
    job->failed.push_back(why);
    job->message = said;
  }
  std::lock_guard hold(job->lock);
  job->finished = true;
}

json fetch_installer(Call&) {
  bool made = false;
  const Job job = as_job(jobs::settle(std::string(KEY), [&](const jobs::Record& held) {
    if (held) {
      const Job old = as_job(held);
      if (!is_finished(*old)) return held;
      std::string installer;
      bool ok = false;
      {
        std::lock_guard hold(old->lock);
        installer = old->installer;
        ok = old->ok();
      }
      std::error_code ec;
      if (ok && !installer.empty() && std::filesystem::is_regular_file(installer, ec) &&
          !behind(*old)) {
        return held;
      }
    }
    auto fresh = std::make_shared<InstallerJob>();
    fresh->message = "asking";
    made = true;
    return jobs::Record(fresh);
  }));
  if (!made) return job->snapshot();

  std::pair<json, std::string> chosen;
  try {
    chosen = update::fetch_manifest();
  } catch (const Refusal& refused) {
    not_started(*job, refused.what(), refused.what());
    throw Refusal(refused.what(), std::current_exception());
  } catch (...) {
    const std::exception_ptr e = std::current_exception();
    not_started(*job, std::string(update::NOT_REACHED_SAID), update::detail::text_of(e));
    throw Refusal(std::string(update::NOT_REACHED_SAID), e);
  }
  const auto& [manifest, base] = chosen;
  const update::InstallerSpec spec = update::installer_spec(manifest);
  if (spec.name.empty()) {
    return not_started(*job, std::string(update::NO_INSTALLER_SAID), std::string(NO_INSTALLER));
  }
  {
    std::lock_guard hold(job->lock);
    job->symbol = spec.name;
    job->version = update::detail::member_text(manifest, "version");
    job->total = spec.bytes;
    job->spec = spec;
    job->message.clear();
  }
  // The pair goes into the thread as a copy: clang 14 cannot capture the
  // structured bindings by name.
  jobs::launch("update-download", job, [job, chosen](std::stop_token stop) {
    carry(job, chosen.first, chosen.second, stop);
  });
  return job->snapshot();
}

// Whether the checked file is still the one the signed manifest describes;
// when it is not, it is deleted and the job fails, so nothing else is run.
bool still_checks(InstallerJob& job, const std::string& path) {
  update::InstallerSpec spec;
  {
    std::lock_guard hold(job.lock);
    spec = job.spec;
  }
  if (update::still_the_published(path, spec)) return true;
  update::detail::drop(path);
  std::lock_guard hold(job.lock);
  job.installer.clear();
  job.bars = 0;
  job.failed.push_back(std::string(CHANGED));
  job.message = std::string(update::WRONG_DIGEST_SAID);
  return false;
}

json run_installer() {
  const Job job = current();
  std::string installer;
  bool checked = false;
  if (job) {
    std::lock_guard hold(job->lock);
    installer = job->installer;
    checked = job->finished && job->ok();
  }
  if (installer.empty() || !checked) {
    return {{"started", false}, {"problem", NOTHING_CHECKED}};
  }

  bool busy = false, handing = false;
  jobs::inspect([&](const jobs::Entries& all) {
    for (const auto& [key, record] : all) {
      if (key != KEY && !is_finished(*record)) busy = true;
    }
    handing = job->handed_over;
    if (!busy && !handing) job->handed_over = true;
  });
  if (busy) return {{"started", false}, {"problem", "busy"}};
  if (handing) return {{"started", true}, {"again", true}};

  const bool started = still_checks(*job, installer) && update::start_installer(installer);
  if (!started) {
    jobs::inspect([&](const jobs::Entries&) { job->handed_over = false; });
    return {{"started", false}};
  }
  note_heartbeat(true);
  forget_key();
  update::stand_down();
  return {{"started", true}};
}

json job_report() {
  const Job job = current();
  if (!job) {
    return {{"finished", true},
            {"started", false},
            {"failed", json::array({std::string(NO_JOB)})},
            {"message", std::string(fetch::STOPPED_SAID)}};
  }
  return job->snapshot();
}

json check(const Query& q) {
  const Job job = current();
  json answer = update::check(q.get("force") == "1", q.get("startup") == "1");
  if (!job) return answer;
  const json snap = job->snapshot();
  std::string installer;
  {
    std::lock_guard hold(job->lock);
    installer = job->installer;
  }
  std::optional<json> named;
  if (answer.is_object() && answer.contains("version")) named = answer["version"];
  answer["job"] = snap;
  answer["downloading"] = !snap["finished"].get<bool>();
  answer["ready"] = snap["finished"].get<bool>() && snap["ok"].get<bool>() && !installer.empty() &&
                    !behind(*job, named);
  return answer;
}

void post_update(Call& c) {
  const json body = c.handler.body();
  const auto it = body.find("do");
  if (it != body.end() && it->is_string() && it->get<std::string>() == "run") {
    c.handler.json(run_installer());
    return;
  }
  c.handler.json(fetch_installer(c));
}

void get_update(Call& c) {
  if (c.q.get("job") == "1") {
    c.handler.json(job_report());
    return;
  }
  c.handler.json(check(c.q));
}

}  // namespace

void add_update_routes() {
  add_route(Group::Update, 0, "update", Methods::Post, post_update);
  add_route(Group::Update, 0, "update", Methods::Get, get_update);
}

}  // namespace tolmar::server
