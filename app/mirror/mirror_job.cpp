#include "app/mirror/mirror_job.hpp"

#include "app/core/errors.hpp"
#include "app/core/text.hpp"
#include "app/log/log.hpp"
#include "app/mirror/listing.hpp"
#include "app/mirror/offer.hpp"
#include "app/net/net.hpp"
#include "app/store/catalog.hpp"
#include "app/store/store.hpp"

namespace tolmar::mirror_job {
namespace {

bool is_damaged(const std::exception_ptr& e) {
  try {
    if (e) std::rethrow_exception(e);
  } catch (const portable::Damaged&) {
    return true;
  } catch (...) {
  }
  return false;
}

std::string text_of(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "an unknown failure";
  }
}

std::int64_t stored_bars(const std::string& symbol) {
  const json meta = store::read_meta(symbol);
  const auto it = meta.find("bars");
  if (it == meta.end() || !it->is_number()) return 0;
  return it->is_number_float() ? static_cast<std::int64_t>(it->get<double>())
                               : it->get<std::int64_t>();
}

// Noting the server that delivered is for the next download's sake: a
// failure costs a warning, never the job.
void remember(const paths::MirrorEntry& server) {
  if (server.id.empty() || server.id == GIVEN_ID) return;
  try {
    paths::remember_mirror(server.id);
  } catch (const std::exception& e) {
    log::warn("mirror", "the history server that delivered could not be noted",
              {{"id", server.id}, {"error", e.what()}});
  }
}

}  // namespace

std::string stop_sentence(const std::exception_ptr& failure) {
  return stops::why_it_stopped(failure);
}

Request read_request(const json& body) {
  Request r;
  const auto symbol = body.find("symbol");
  const std::string asked =
      symbol != body.end() && symbol->is_string() ? symbol->get<std::string>() : "";
  r.symbol = catalog::get(asked).symbol;  // any letter case; KeyError for an unknown one
  const auto url = body.find("url");
  const std::string given =
      paths::clean_address(url != body.end() && url->is_string() ? url->get<std::string>() : "");
  if (!given.empty()) {
    if (!paths::is_web_address(given)) throw Refusal(std::string(paths::NOT_A_WEB_ADDRESS));
    r.order = {{std::string(GIVEN_ID), "", given}};
  } else {
    r.order = paths::mirror_order();
  }
  if (r.order.empty()) throw Refusal(std::string(server::NO_SERVER_IN_BUILD_SAID));
  return r;
}

void run(const Request& request, Record& record, const Seams& seams) {
  try {
    std::exception_ptr first_error;
    bool behind = false;
    const auto on_bytes = [&](std::int64_t got, std::int64_t total) {
      record.bytes(got, total ? total : got);
    };
    const auto on_stage = [&](const std::string& text) { record.stage(text); };
    for (std::size_t i = 0; i < request.order.size(); ++i) {
      const paths::MirrorEntry& server = request.order[i];
      std::int64_t bars = 0;
      try {
        if (i > 0) {
          record.stage(std::string(FINDING_IT));
          record.bytes(0, 0);
        }
        const json got = seams.fetch(server.url, request.symbol, on_bytes, on_stage);
        const auto said_behind = got.is_object() ? got.find("behind") : got.end();
        if (said_behind != got.end() && said_behind->is_boolean() && said_behind->get<bool>() &&
            i + 1 < request.order.size()) {
          behind = true;
          continue;
        }
        bars = stored_bars(request.symbol);
      } catch (const net::Cancelled&) {
        // Cancelled: no other server is asked, and nothing failed.
        record.cancelled(stored_bars(request.symbol));
        record.finish();
        return;
      } catch (...) {
        // The first failure is kept, but a damaged transfer from any server
        // takes the place of a first failure of another kind: its good
        // pieces were merged and what it says is what the person must know.
        const std::exception_ptr e = std::current_exception();
        if (!first_error || (is_damaged(e) && !is_damaged(first_error))) first_error = e;
        continue;
      }
      remember(server);
      record.succeeded(bars);
      record.finish();
      return;
    }
    if (behind && !is_damaged(first_error)) {
      record.succeeded(stored_bars(request.symbol));
    } else {
      std::optional<std::int64_t> bars;
      if (is_damaged(first_error)) bars = stored_bars(request.symbol);
      record.failed(text_of(first_error), seams.why(first_error), bars);
    }
  } catch (...) {
    // Whatever went wrong, the job ends, so the page never polls for ever.
  }
  record.finish();
}

}  // namespace tolmar::mirror_job
