// The download-job routes: POST /api/download starts a background download
// of one instrument the program fetches itself and answers its first
// snapshot; GET lists every job of the table; POST /api/download/cancel asks
// a job to stop. The news calendar's start-up chores are set here too.
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "app/core/dates.hpp"
#include "app/core/errors.hpp"
#include "app/downloads/fetch.hpp"
#include "app/downloads/jobs.hpp"
#include "app/downloads/manifest.hpp"
#include "app/downloads/news.hpp"
#include "app/downloads/stops.hpp"
#include "app/routes/routes.hpp"
#include "app/store/catalog.hpp"

namespace tolmar::server {
namespace {

// A body's symbol as a job key: its text in upper case; anything that is
// not text is the empty symbol, which no instrument has.
std::string job_key(const json& body) {
  const auto it = body.find("symbol");
  std::string symbol = it != body.end() && it->is_string() ? it->get<std::string>() : "";
  for (char& ch : symbol) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return symbol;
}

// A span end: none when absent, null or empty; a text that is not a date is
// refused with that text; any other kind is not readable.
std::optional<dates::Date> span_end(const json& body, std::string_view key) {
  const std::string given = text(body, key);
  if (given.empty()) return std::nullopt;
  if (auto d = dates::parse_iso_date(given)) return d;
  throw Refusal(std::string(jobs::NOT_A_DATE_SAID) + given);
}

// The job thread of a direct download: the run leaves its own end in the
// record; an error it raises ends the record here.
void run_download(const std::string& symbol, std::optional<dates::Date> start,
                  std::optional<dates::Date> end, const jobs::Record& record) {
  try {
    fetch::download(symbol, start, end, 0, record.get());
  } catch (...) {
    const std::exception_ptr e = std::current_exception();
    std::string line;
    try {
      throw;
    } catch (const std::exception& x) {
      line = given_name(x).value_or(kind_of(x)) + ": " + x.what();
    } catch (...) {
      line = "Fault: an unknown failure";
    }
    const std::string sentence = fetch::why_it_stopped(e);
    std::lock_guard l(record->lock);
    record->failed.push_back(line);
    record->message = sentence;
    record->finished = true;
  }
}

void start_download(Call& c) {
  const json body = c.handler.body();
  const std::string symbol = job_key(body);
  try {
    catalog::get(symbol);  // only that it exists
  } catch (const catalog::KeyError& e) {
    throw MissingKey(e.what());
  }
  if (!catalog::is_direct(symbol)) throw Denied(std::string(jobs::NOT_DIRECT_SAID));
  const std::optional<dates::Date> start = span_end(body, "from");
  const std::optional<dates::Date> end = span_end(body, "to");
  const jobs::Claim claim = jobs::claim(symbol, [&] {
    const auto units = fetch::pending(symbol, fetch::plan(symbol, start, end));
    return std::make_shared<fetch::Progress>(symbol, static_cast<std::int64_t>(units.size()));
  });
  if (claim.fresh) {
    jobs::launch("download " + symbol, claim.record,
                 [symbol, start, end, record = claim.record](std::stop_token) {
                   run_download(symbol, start, end, record);
                 });
  }
  c.handler.json(claim.record->snapshot());
}

void cancel_download(Call& c) {
  const jobs::Record record = jobs::find(job_key(c.handler.body()));
  if (record) record->cancelled = true;
  c.handler.json({{"ok", record != nullptr}});
}

}  // namespace

void add_download_routes() {
  add_route(Group::Download, 0, "download", Methods::Post, start_download);
  add_route(Group::Download, 0, "download", Methods::Any,
            [](Call& c) { c.handler.json(jobs::list()); });
  add_route(Group::Download, 0, "download/cancel", Methods::Post, cancel_download);
  // The news calendar: one refresh at start-up, then the hourly check.
  chores().refresh_news = [] { news::refresh(); };
  chores().keep_news_current = [] { news::keep_current(); };
  // The jobs still running when the program ends are asked to stop and
  // given a few seconds; the hourly check ends.
  static std::once_flag at_exit;
  std::call_once(at_exit, [] {
    std::atexit([] {
      news::stop_checking();
      jobs::stop_all();
    });
  });
}

}  // namespace tolmar::server
