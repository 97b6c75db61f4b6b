// The history-server routes: /api/mirror shows and changes which server is
// used (POST), and shows what the server in use publishes (GET and HEAD);
// /api/mirror/get downloads one instrument from them in the background.
#include <mutex>

#include "app/downloads/jobs.hpp"
#include "app/mirror/listing.hpp"
#include "app/mirror/mirror_job.hpp"
#include "app/mirror/offer.hpp"
#include "app/mirror/servers.hpp"
#include "app/routes/mirror_get.hpp"
#include "app/routes/routes.hpp"
#include "app/store/catalog.hpp"

namespace tolmar::server {
namespace {

json mirror_state() {
  return {{"url", paths::mirror()},
          {"mirrors", paths::to_json(paths::mirrors())},
          {"choice", paths::mirror_choice()}};
}

void change_mirror(Call& c) {
  const json body = c.handler.body();
  bool stored = false;
  try {
    if (body.contains("url")) {
      paths::set_mirror(text(body, "url"));
      stored = true;
    }
    if (body.contains("choice")) paths::set_mirror_choice(text(body, "choice"));
  } catch (...) {
    // A refused choice leaves the address of the same request stored, and
    // the offer comes from the servers in use now.
    if (stored) reset_available();
    throw;
  }
  reset_available();
  c.handler.json(mirror_state());
}

void show_mirror(Call& c) {
  const std::string url = paths::mirror();
  if (url.empty()) {
    c.handler.json({{"url", ""}, {"instruments", json::array()}});
    return;
  }
  json index;
  try {
    index = portable::mirror_index(url);
  } catch (const Refusal&) {
    throw;
  } catch (const MissingKey&) {
    throw;
  } catch (...) {
    throw Refusal(mirror_job::stop_sentence(std::current_exception()), std::current_exception());
  }
  // The listing's members after the address, moved over in their order: a
  // listing's own "url" takes the address's place. Each member is appended,
  // never looked for by name, so a listing of many members costs no more
  // than its reading did.
  json answer = {{"url", url}};
  auto& members = static_cast<json::object_t::Container&>(answer.get_ref<json::object_t&>());
  members.reserve(index.size() + 1);  // nothing moved twice
  for (auto& [name, value] : index.get_ref<json::object_t&>()) {
    if (name == "url") {
      members.front().second = std::move(value);
    } else {
      members.emplace_back(name, std::move(value));
    }
  }
  c.handler.json(answer);
}

// The job's changes of its progress record, each under the record's lock.
class ProgressRecord final : public mirror_job::Record {
 public:
  explicit ProgressRecord(jobs::Record record) : r_(std::move(record)) {}
  void bytes(std::int64_t done, std::int64_t total) override {
    std::lock_guard l(r_->lock);
    r_->done = done;
    r_->total = total;
  }
  void stage(const std::string& message) override {
    std::lock_guard l(r_->lock);
    r_->message = message;
  }
  void succeeded(std::int64_t bars) override {
    std::lock_guard l(r_->lock);
    r_->bars = bars;
    r_->message.clear();
  }
  void failed(const std::string& text, const std::string& sentence,
              std::optional<std::int64_t> bars) override {
    std::lock_guard l(r_->lock);
    if (bars) r_->bars = *bars;
    r_->failed.push_back(text);
    r_->message = sentence;
  }
  void cancelled(std::int64_t bars) override {
    std::lock_guard l(r_->lock);
    r_->bars = bars;
    r_->message.clear();
  }
  void finish() override {
    std::lock_guard l(r_->lock);
    r_->finished = true;
    if (r_->total != 0) r_->done = r_->total;
  }

 private:
  jobs::Record r_;
};

struct MirrorSeams {
  std::mutex lock;
  std::optional<mirror_job::Seams> given;
};
MirrorSeams& mirror_seams() {
  static MirrorSeams& s = *new MirrorSeams();
  return s;
}

mirror_job::Seams seams_now() {
  MirrorSeams& s = mirror_seams();
  std::lock_guard l(s.lock);
  if (s.given) return *s.given;
  return {[](const std::string& url, const std::string& symbol, const portable::OnBytes& on_bytes,
             const portable::OnStage& on_stage) {
            return portable::mirror_fetch(url, symbol, on_bytes, on_stage);
          },
          mirror_job::stop_sentence};
}

void start_mirror_get(Call& c) {
  mirror_job::Request request;
  try {
    request = mirror_job::read_request(c.handler.body());
  } catch (const catalog::KeyError& e) {
    throw MissingKey(e.what());
  }
  const jobs::Claim claim = jobs::claim(request.symbol, [&] {
    auto record = std::make_shared<fetch::Progress>(request.symbol, 0);
    record->message = std::string(mirror_job::STARTING);
    return record;
  });
  if (claim.fresh) {
    jobs::launch("mirror " + request.symbol, claim.record,
                 [request, record = claim.record, seams = seams_now()](std::stop_token) {
                   ProgressRecord progress(record);
                   mirror_job::run(request, progress, seams);
                 });
  }
  c.handler.json(claim.record->snapshot());
}

}  // namespace

namespace detail {
void set_mirror_seams(std::optional<mirror_job::Seams> seams) {
  MirrorSeams& s = mirror_seams();
  std::lock_guard l(s.lock);
  s.given = std::move(seams);
}
}  // namespace detail

void add_mirror_routes() {
  add_route(Group::Mirror, 0, "mirror/get", Methods::Post, start_mirror_get);
  add_route(Group::Mirror, 0, "mirror", Methods::Post, change_mirror);
  add_route(Group::Mirror, 0, "mirror", Methods::Any, show_mirror);
}

}  // namespace tolmar::server
