#include "app/log.hpp"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "app/clock.hpp"
#include "app/errors.hpp"
#include "app/paths.hpp"
#include "app/text.hpp"

namespace tolmar::log {
namespace fs = std::filesystem;
namespace {

struct State {
  std::mutex lock;  // around numbering, building and appending one row
  long long seq = 0;
  double started = clock::now();
};

// Never destroyed: rows may still be written while the process exits.
State& state() {
  static State& s = *new State();
  return s;
}

double round_to(double v, int places) {
  const double scale = std::pow(10.0, places);
  return std::round(v * scale) / scale;
}

const jsonio::Style ROW_STYLE{-1, ", ", ": ", false};

void roll_if_needed(const std::string& current) {
  struct stat st {};
  if (::stat(current.c_str(), &st) != 0 || static_cast<std::size_t>(st.st_size) < MAX_BYTES) return;
  for (int i = KEEP - 1; i >= 1; --i) {
    const std::string from = current + "." + std::to_string(i);
    if (fs::exists(from)) std::rename(from.c_str(), (current + "." + std::to_string(i + 1)).c_str());
  }
  std::rename(current.c_str(), (current + ".1").c_str());
}

}  // namespace

std::string folder() { return (fs::path(paths::root()) / "logs").string(); }
std::string path() { return (fs::path(folder()) / "app.log").string(); }

std::string scrub(std::string_view text) { return std::string(text); }

void record(std::string_view source, std::string_view level, std::string_view area,
            std::string_view msg, const json& data) noexcept {
  try {
    State& s = state();
    std::lock_guard lock(s.lock);
    json row = json::object();
    row["n"] = ++s.seq;
    row["t"] = round_to(clock::now(), 3);
    row["up"] = round_to(clock::now() - s.started, 1);
    row["src"] = source;
    row["lvl"] = level;
    row["area"] = area;
    row["msg"] = text::cut(scrub(text::decode_lossy(msg)), MAX_FIELD);
    if (data.is_object() && !data.empty()) row["d"] = data;
    const std::string dir = folder();
    paths::make_folder(dir);
    const std::string file = (fs::path(dir) / "app.log").string();
    roll_if_needed(file);
    const std::string line = jsonio::dump(row, ROW_STYLE) + "\n";
    if (std::FILE* f = std::fopen(file.c_str(), "ab")) {
      std::fwrite(line.data(), 1, line.size(), f);
      std::fclose(f);
    }
  } catch (...) {
    // The row is lost; logging never fails its caller.
  }
}

void info(std::string_view area, std::string_view msg, const json& data) noexcept {
  record("app", "info", area, msg, data);
}
void warn(std::string_view area, std::string_view msg, const json& data) noexcept {
  record("app", "warn", area, msg, data);
}
void error(std::string_view area, std::string_view msg, const json& data) noexcept {
  record("app", "error", area, msg, data);
}

std::string blew_up(std::string_view area, std::exception_ptr fault, const json& data) {
  std::string type = "Fault", what;
  try {
    if (fault) std::rethrow_exception(fault);
  } catch (const std::exception& e) {
    type = kind_of(e);
    what = e.what();
  } catch (...) {
  }
  const std::string mark = type + "@?:?";
  json d = {{"mark", mark}, {"stack", ""}};
  for (auto it = data.begin(); data.is_object() && it != data.end(); ++it) d[it.key()] = it.value();
  record("app", "error", area, type + ": " + what, d);
  return mark;
}

void install() { info("start", "the application started"); }
void mark_closed() { info("stop", "the application closed"); }

json tail(std::size_t lines) {
  json rows = json::array();
  const std::string current = path();
  for (int i = KEEP; i >= 0; --i) {
    const std::string file = i ? current + "." + std::to_string(i) : current;
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) continue;
    std::string bytes;
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
    std::fclose(f);
    std::size_t start = 0;
    while (start < bytes.size()) {
      std::size_t end = bytes.find('\n', start);
      if (end == std::string::npos) end = bytes.size();
      const std::string line = text::trim(text::decode_lossy(bytes.substr(start, end - start)));
      start = end + 1;
      if (line.empty()) continue;
      if (auto v = jsonio::parse(line)) {
        rows.push_back(*v);
      } else {
        rows.push_back({{"lvl", "warn"}, {"area", "log"}, {"msg", "a line that would not parse"}});
      }
    }
  }
  if (rows.size() > lines) rows.erase(rows.begin(), rows.end() - static_cast<std::ptrdiff_t>(lines));
  return rows;
}

std::string write_report(std::string_view) { throw Error("NotBuilt", "reports are not written yet"); }
int wipe() { return 0; }

}  // namespace tolmar::log
