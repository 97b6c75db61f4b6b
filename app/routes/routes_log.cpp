// The event-log and fault-report routes: the page's rows, reading the log
// back, report files, the wipe, and the switch for sending faults.
#include <string>

#include "app/core/errors.hpp"
#include "app/core/text.hpp"
#include "app/log/log.hpp"
#include "app/report/report.hpp"
#include "app/routes/routes.hpp"

namespace tolmar::server {
namespace {

// Rows of one request that the page hands in, at most.
constexpr std::size_t PAGE_ROWS = 400;

// A member as text: a text as it is, anything else in its JSON form.
std::string as_text(const json& v) { return v.is_string() ? v.get<std::string>() : jsonio::dump(v); }

// The named values of one page row: its `d` first, then its other members
// (a name already there takes the row's value and keeps its place), the
// row writer's own parameter names marked with an underscore.
json page_data(const json& item) {
  json data = json::object();
  if (const auto d = item.find("d"); d != item.end() && !d->is_null()) {
    if (d->is_object()) {
      data = *d;
    } else {
      data["d"] = *d;
    }
  }
  for (auto it = item.begin(); it != item.end(); ++it) {
    const std::string& name = it.key();
    if (name != "lvl" && name != "area" && name != "msg" && name != "d") data[name] = it.value();
  }
  json renamed = json::object();
  for (auto it = data.begin(); it != data.end(); ++it) {
    const std::string& name = it.key();
    const bool own = name == "source" || name == "level" || name == "area" || name == "msg";
    renamed[own ? name + "_" : name] = it.value();
  }
  return renamed;
}

void post_log(Call& c) {
  const json body = c.handler.body();
  json events = body.value("events", json());
  if (!truthy(events)) events = json::array();
  if (!events.is_array()) throw Refusal(std::string(NOT_READABLE));
  const std::size_t kept = std::min(events.size(), PAGE_ROWS);
  for (std::size_t i = 0; i < kept; ++i) {
    const json& item = events[i];
    if (!item.is_object()) continue;
    const json lvl = item.value("lvl", json()), area = item.value("area", json()), msg = item.value("msg", json());
    log::record("page", truthy(lvl) ? as_text(lvl) : "info", truthy(area) ? as_text(area) : "?",
                truthy(msg) ? as_text(msg) : "", page_data(item));
  }
  c.handler.json({{"kept", kept}});
}

// A whole decimal number, blanks around it allowed; nullopt otherwise.
std::optional<long long> whole_number(const std::string& raw) {
  const std::string s = text::trim(raw);
  std::size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  if (i >= s.size() || s.find_first_not_of("0123456789", i) != std::string::npos) return std::nullopt;
  if (s.size() - i > 12) return s[0] == '-' ? -1'000'000'000'000LL : 1'000'000'000'000LL;
  return std::stoll(s);
}

void get_log(Call& c) {
  long long lines = 400;
  if (const std::string* raw = c.q.find("lines")) lines = whole_number(*raw).value_or(400);
  lines = std::clamp(lines, 1LL, 4000LL);
  c.handler.json({{"events", log::tail(static_cast<std::size_t>(lines))}, {"file", log::path()}});
}

void post_report(Call& c) {
  const json body = c.handler.body();
  const json raw = body.value("text", json());
  c.handler.json({{"path", log::write_report(truthy(raw) ? as_text(raw) : "")}});
}

void post_fault_setting(Call& c) {
  // A garbled {"on": false} must not read as {} and switch sending on.
  std::string_view given = c.handler.raw_body();
  if (given.substr(0, 3) == "\xEF\xBB\xBF") given.remove_prefix(3);
  const std::string raw = text::trim(given);
  if (!raw.empty() && !(text::valid_utf8(raw) && jsonio::parse(raw))) throw Refusal(std::string(NOT_READABLE));
  const json body = c.handler.body();
  report::set_wanted(truthy(body.value("on", json(true))));
  c.handler.json({{"on", report::wanted()}});
}

void get_fault_setting(Call& c) {
  const bool on = report::wanted();
  c.handler.json({{"on", on}, {"install", text::cut(report::installation(), 8)}});
}

}  // namespace

void add_log_routes() {
  add_route(Group::Log, 0, "log", Methods::Post, post_log);
  add_route(Group::Log, 0, "log", Methods::Any, get_log);
  add_route(Group::Log, 0, "log/report", Methods::Post, post_report);
  add_route(Group::Log, 0, "faults/setting", Methods::Post, post_fault_setting);
  add_route(Group::Log, 0, "faults/setting", Methods::Any, get_fault_setting);
  add_route(Group::Log, 0, "log/wipe", Methods::Post, [](Call& c) { c.handler.json({{"gone", log::wipe()}}); });
}

}  // namespace tolmar::server
