#include "app/mirror/offer.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "app/core/clock.hpp"
#include "app/core/errors.hpp"
#include "app/log/log.hpp"
#include "app/log/threads.hpp"
#include "app/mirror/endpoints.hpp"
#include "app/mirror/listing.hpp"
#include "app/net/net.hpp"

namespace tolmar::server {
namespace {

constexpr double RACE_PATIENCE = 45;       // one attempt of 45 s per server
constexpr double ALONE_PATIENCE = 2 * 30;  // the listing's own 2 attempts of 30 s

// The module's state. It is never destroyed, so a daemon thread that
// outlives everything else still finds it.
struct Module {
  std::mutex lock;  // the offer cache
  detail::OfferState state;
  std::mutex endpoints_asking;  // held while the signed list is refreshed
  double race_patience = RACE_PATIENCE, alone_patience = ALONE_PATIENCE;
};
Module& module() {
  static Module* m = new Module;
  return *m;
}

// One server's answer in a race.
struct Answer {
  paths::MirrorEntry server;
  std::optional<json> index;
  std::exception_ptr error;
};

// The answers of one race, shared by its workers and the refresher; a worker
// whose answer comes after the race was decided adds it to a queue that
// nobody reads again and that goes with the last worker.
class Race {
 public:
  void put(Answer answer) {
    {
      std::lock_guard l(lock_);
      answers_.push_back(std::move(answer));
    }
    arrived_.notify_one();
  }
  // The next answer, or nothing once `deadline` has passed.
  std::optional<Answer> take(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock l(lock_);
    if (!arrived_.wait_until(l, deadline, [&] { return !answers_.empty(); })) return std::nullopt;
    Answer a = std::move(answers_.front());
    answers_.pop_front();
    return a;
  }

 private:
  std::mutex lock_;
  std::condition_variable arrived_;
  std::deque<Answer> answers_;
};

void ask(const std::shared_ptr<Race>& race, const paths::MirrorEntry& server,
         portable::IndexOptions options) {
  auto body = [race, server, options](std::stop_token) {
    Answer a{server, std::nullopt, nullptr};
    try {
      a.index = portable::mirror_index(server.url, options);
    } catch (...) {
      a.error = std::current_exception();
    }
    race->put(std::move(a));
  };
  try {
    threads::start("offer-race", body).detach();
  } catch (...) {
    race->put({server, std::nullopt, std::current_exception()});
  }
}

bool offers_something(const json& index) {
  const auto it = index.find("instruments");
  return it != index.end() && it->is_array() && !it->empty();
}

// Notes the winner as the server that last delivered; a failure to write
// config.json costs the next download its head start only.
void remember(const paths::MirrorEntry& server) {
  try {
    paths::remember_mirror(server.id);
  } catch (const std::exception& e) {
    log::warn("mirror", "the history server that answered could not be noted",
              {{"id", server.id}, {"error", e.what()}});
  }
}

std::exception_ptr too_slow() {
  return std::make_exception_ptr(
      net::Offline("the history server did not finish answering in time"));
}

void start_endpoints_refresh() {
  try {
    threads::start("server-list", [](std::stop_token) { detail::refresh_endpoints(); }).detach();
  } catch (...) {
    // no thread now: the next refresh of the offer tries again
  }
}

}  // namespace

Offer available() {
  Module& m = module();
  bool start = false;
  std::uint64_t resets = 0;
  Offer copy;
  {
    std::lock_guard l(m.lock);
    copy = m.state.by_symbol;
    if (clock::now() - m.state.at >= AVAILABLE_TTL && !m.state.fetching) {
      m.state.fetching = true;
      start = true;
      resets = m.state.resets;
    }
  }
  if (start) {
    try {
      threads::start("offer-refresh", [resets](std::stop_token) {
        detail::refresh_available(resets);
      }).detach();
    } catch (...) {
      std::lock_guard l(m.lock);
      m.state.fetching = false;
    }
  }
  return copy;
}

void reset_available() {
  Module& m = module();
  std::lock_guard l(m.lock);
  m.state.at = 0;
  ++m.state.resets;
}

namespace detail {

OfferState offer_state() {
  std::lock_guard l(module().lock);
  return module().state;
}

void forget_offer() {
  std::lock_guard l(module().lock);
  module().state = OfferState{};
}

void use_patience(std::optional<std::pair<double, double>> race_and_alone) {
  Module& m = module();
  std::lock_guard l(m.lock);
  m.race_patience = race_and_alone ? race_and_alone->first : RACE_PATIENCE;
  m.alone_patience = race_and_alone ? race_and_alone->second : ALONE_PATIENCE;
}

void refresh_available(std::uint64_t resets) {
  Offer fresh;
  try {
    const json index = index_from_any().second;
    if (const auto it = index.find("instruments"); it != index.end() && it->is_array()) {
      for (const json& entry : *it) {
        const auto symbol = entry.is_object() ? entry.find("symbol") : entry.end();
        if (!entry.is_object() || symbol == entry.end() || !symbol->is_string()) {
          throw Error("Fault", "a listing entry has no symbol");
        }
        fresh[symbol->get<std::string>()] = entry;
      }
    }
  } catch (...) {
    fresh.clear();  // no server, every server failing, or an entry without a symbol
  }
  Module& m = module();
  std::lock_guard l(m.lock);
  const double now = clock::now();
  m.state.at = fresh.empty() ? now - (AVAILABLE_TTL - AVAILABLE_RETRY) : now;
  // Reset while this refresh ran: what it got may be from the servers of
  // before, so it stays stale and the next ask refreshes again.
  if (m.state.resets != resets) m.state.at = 0;
  m.state.by_symbol = std::move(fresh);
  m.state.fetching = false;
}

std::pair<paths::MirrorEntry, json> index_from_any() {
  start_endpoints_refresh();
  const std::vector<paths::MirrorEntry> order = paths::mirror_order();
  if (order.empty()) throw Refusal(std::string(NO_SERVER_IN_BUILD_SAID));

  double race_patience = 0, alone_patience = 0;
  {
    std::lock_guard l(module().lock);
    race_patience = module().race_patience;
    alone_patience = module().alone_patience;
  }
  const bool alone = order.size() == 1;
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(alone ? alone_patience : race_patience));
  auto race = std::make_shared<Race>();
  for (const paths::MirrorEntry& server : order) {
    ask(race, server, alone ? portable::IndexOptions{} : portable::IndexOptions{45, 1, 45});
  }

  // An empty listing does not win: a server that offers everything may
  // still answer.
  std::exception_ptr first_failure;
  bool empty_seen = false;
  for (std::size_t answered = 0; answered < order.size(); ++answered) {
    std::optional<Answer> a = race->take(deadline);
    if (!a) break;  // the rest were too slow: each counts as failed
    if (a->index && (alone || offers_something(*a->index))) {
      remember(a->server);
      return {a->server, std::move(*a->index)};
    }
    if (a->index) empty_seen = true;
    if (a->error && !first_failure) first_failure = a->error;
  }
  if (first_failure) std::rethrow_exception(first_failure);
  if (empty_seen) throw Error("Fault", "no history server offers anything yet");
  std::rethrow_exception(too_slow());
}

void refresh_endpoints() {
  std::unique_lock l(module().endpoints_asking, std::try_to_lock);
  if (!l.owns_lock()) return;
  try {
    endpoints::refresh();
  } catch (...) {
    // the race goes on with the servers known now
  }
}

}  // namespace detail
}  // namespace tolmar::server
