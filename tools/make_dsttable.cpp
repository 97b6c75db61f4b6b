// Lists the daylight-saving table of the chart clocks from the system's
// time-zone database, once, when the program is built:
//
//   make_dsttable <zoneinfo folder> <C++ source to write> <page module to write>
//
// For each table rule it reads its zone's compiled file (TZif) and lists
// every instant from 1990 through 2037 at which the zone's offset from UTC
// changes, with the offset in minutes from that instant on. Both outputs are
// written from the one list, so the back end's copy and the page's copy can
// never differ: the page's copy is kept in the tree (web/core/dsttable.js),
// the build writes its own beside the C++ source, and a test holds the two to
// the same rows. A zone file that stops listing its changes before 2038 (a
// "slim" build of the database) is continued from the rule at its end.
//
// This tool stands alone: the core library is built from what it writes.
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Row {
  std::int64_t t;
  int minutes;
};

struct Rule {
  const char* name;
  const char* zone;
};
// The rules of the table, in the order both copies list them.
constexpr Rule RULES[] = {
    {"ir", "Asia/Tehran"},
    {"au", "Australia/Sydney"},
    {"usc", "America/Chicago"},
};
constexpr int FIRST_YEAR = 1990;
constexpr int LAST_YEAR = 2037;

std::int64_t days_from_civil(int y, unsigned m, unsigned d) {
  using namespace std::chrono;
  return sys_days{year{y} / month{m} / day{d}}.time_since_epoch().count();
}
std::int64_t year_start(int y) { return days_from_civil(y, 1, 1) * 86400; }

[[noreturn]] void fail(const std::string& why) { throw std::runtime_error(why); }

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::int64_t be(std::string_view b, std::size_t at, int bytes) {
  if (at + static_cast<std::size_t>(bytes) > b.size()) fail("the zone file ends early");
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  if (bytes == 4) return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
  return static_cast<std::int64_t>(v);
}

// ---- The POSIX rule at the end of a zone file ------------------------------

struct Transition {
  std::int64_t t;
  int utoff;  // seconds ahead of UTC
};

// One end of summer time: month, week (5 = last) and weekday, at `secs`
// seconds after local midnight.
struct When {
  int month = 0, week = 0, weekday = 0;
  int secs = 7200;
};

struct Footer {
  int std_off = 0, dst_off = 0;  // seconds ahead of UTC
  bool has_dst = false;
  When start, end;
};

class FooterReader {
 public:
  explicit FooterReader(std::string_view s) : s_(s) {}

  Footer read() {
    Footer f;
    name();
    f.std_off = -offset();
    if (at_end()) return f;
    name();
    f.has_dst = true;
    f.dst_off = f.std_off + 3600;
    if (!at_end() && peek() != ',') f.dst_off = -offset();
    expect(',');
    f.start = when();
    expect(',');
    f.end = when();
    if (!at_end()) fail("the zone's rule has more than it should: " + std::string(s_));
    return f;
  }

 private:
  bool at_end() const { return i_ >= s_.size(); }
  char peek() const { return at_end() ? '\0' : s_[i_]; }
  void expect(char c) {
    if (peek() != c) fail("the zone's rule is not understood: " + std::string(s_));
    ++i_;
  }
  void name() {
    if (peek() == '<') {
      while (!at_end() && s_[i_] != '>') ++i_;
      expect('>');
      return;
    }
    const std::size_t from = i_;
    while (!at_end() && std::isalpha(static_cast<unsigned char>(s_[i_]))) ++i_;
    if (i_ - from < 3) fail("the zone's rule is not understood: " + std::string(s_));
  }
  int number() {
    if (!std::isdigit(static_cast<unsigned char>(peek())))
      fail("the zone's rule is not understood: " + std::string(s_));
    int v = 0;
    while (std::isdigit(static_cast<unsigned char>(peek()))) v = v * 10 + (s_[i_++] - '0');
    return v;
  }
  // [+-]hh[:mm[:ss]] in seconds.
  int offset() {
    int sign = 1;
    if (peek() == '+' || peek() == '-') sign = s_[i_++] == '-' ? -1 : 1;
    int v = number() * 3600;
    if (peek() == ':') {
      ++i_;
      v += number() * 60;
      if (peek() == ':') {
        ++i_;
        v += number();
      }
    }
    return sign * v;
  }
  When when() {
    When w;
    expect('M');
    w.month = number();
    expect('.');
    w.week = number();
    expect('.');
    w.weekday = number();
    if (peek() == '/') {
      ++i_;
      w.secs = offset();
    }
    return w;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

// The local midnight of the day `w` names in `year`, as days since 1970.
std::int64_t day_of(int year, const When& w) {
  const std::int64_t first = days_from_civil(year, static_cast<unsigned>(w.month), 1);
  const int weekday_first = static_cast<int>(((first % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  std::int64_t day = first + (w.weekday - weekday_first + 7) % 7 + 7 * (w.week - 1);
  const unsigned next_month = w.month == 12 ? 1 : static_cast<unsigned>(w.month + 1);
  const std::int64_t month_end = days_from_civil(w.month == 12 ? year + 1 : year, next_month, 1);
  while (day >= month_end) day -= 7;
  return day;
}

std::vector<Transition> expand(const Footer& f, int from_year, int to_year) {
  std::vector<Transition> out;
  if (!f.has_dst) return out;
  for (int y = from_year; y <= to_year; ++y) {
    // A change happens at the given local time of the clock that is about to end.
    const Transition on{day_of(y, f.start) * 86400 + f.start.secs - f.std_off, f.dst_off};
    const Transition off{day_of(y, f.end) * 86400 + f.end.secs - f.dst_off, f.std_off};
    if (on.t < off.t) {
      out.push_back(on);
      out.push_back(off);
    } else {  // the southern half: summer spans the new year
      out.push_back(off);
      out.push_back(on);
    }
  }
  return out;
}

// ---- The zone file ---------------------------------------------------------

std::vector<Row> changes_of(const std::string& path) {
  const std::string b = read_file(path);
  if (b.size() < 44 || b.compare(0, 4, "TZif") != 0) fail(path + " is not a zone file");
  if (b[4] < '2') fail(path + " is a zone file of the first version, without 64-bit times");
  auto counts = [&](std::size_t at) {
    std::vector<std::int64_t> c;
    for (int i = 0; i < 6; ++i) c.push_back(be(b, at + 20 + 4 * i, 4));
    return c;  // isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt
  };
  const std::vector<std::int64_t> v1 = counts(0);
  const std::size_t second = 44 + v1[3] * 5 + v1[4] * 6 + v1[5] + v1[2] * 8 + v1[1] + v1[0];
  const std::vector<std::int64_t> c = counts(second);
  const std::int64_t timecnt = c[3], typecnt = c[4];
  std::size_t at = second + 44;
  std::vector<std::int64_t> times;
  for (std::int64_t i = 0; i < timecnt; ++i) times.push_back(be(b, at + 8 * i, 8));
  at += 8 * timecnt;
  std::vector<int> kinds;
  for (std::int64_t i = 0; i < timecnt; ++i) kinds.push_back(static_cast<unsigned char>(b[at + i]));
  at += timecnt;
  std::vector<int> utoff;
  for (std::int64_t i = 0; i < typecnt; ++i)
    utoff.push_back(static_cast<int>(be(b, at + 6 * i, 4)));
  at += 6 * typecnt + c[5] + c[2] * 12 + c[1] + c[0];
  if (utoff.empty()) fail(path + " has no local time types");

  std::vector<Transition> all;
  for (std::int64_t i = 0; i < timecnt; ++i) {
    if (kinds[i] >= static_cast<int>(utoff.size())) fail(path + " names a type it lacks");
    all.push_back({times[i], utoff[kinds[i]]});
  }
  // Continue a file that stops early with the rule written at its end.
  const std::int64_t end = year_start(LAST_YEAR + 1);
  if (all.empty() || all.back().t < end) {
    const std::size_t open = b.find('\n', at), close = b.find('\n', open + 1);
    if (open != std::string::npos && close != std::string::npos && close > open + 1) {
      const Footer f = FooterReader(std::string_view(b).substr(open + 1, close - open - 1)).read();
      const std::int64_t last = all.empty() ? year_start(FIRST_YEAR) - 1 : all.back().t;
      for (const Transition& tr : expand(f, FIRST_YEAR, LAST_YEAR)) {
        if (tr.t > last) all.push_back(tr);
      }
    }
  }

  // The offset in force as 1990 begins, then every change within the span.
  int current = utoff[0];
  for (const Transition& tr : all) {
    if (tr.t < year_start(FIRST_YEAR)) current = tr.utoff;
  }
  std::vector<Row> rows;
  for (const Transition& tr : all) {
    if (tr.t < year_start(FIRST_YEAR) || tr.t >= end) continue;
    if (tr.utoff == current) continue;
    if (tr.utoff % 60 != 0) fail(path + " has an offset of seconds");
    rows.push_back({tr.t, tr.utoff / 60});
    current = tr.utoff;
  }
  return rows;
}

std::string version_of(const std::string& zoneinfo) {
  std::ifstream in(zoneinfo + "/tzdata.zi");
  std::string line;
  if (in && std::getline(in, line) && line.rfind("# version ", 0) == 0) return line.substr(10);
  return "of unknown version";
}

// Writes beside the target and renames, so that a build running beside
// another never leaves half a file for the other to read.
void put(const std::string& path, const std::string& text) {
  const std::string tmp = path + "." + std::to_string(::getpid()) + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) fail("cannot write " + tmp);
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) fail("cannot replace " + path);
}

std::string cpp_source(const std::vector<std::vector<Row>>& table, const std::string& version) {
  std::string out =
      "// The daylight-saving table of the chart clocks, listed from the time-zone\n"
      "// database (tzdata " +
      version +
      ") by make_dsttable when the program was built.\n"
      "// Do not edit: web/core/dsttable.js is written from the same list.\n"
      "#include \"app/store/dsttable.hpp\"\n\n"
      "namespace tolmar::dsttable {\nnamespace {\n\n";
  for (std::size_t r = 0; r < table.size(); ++r) {
    out += "constexpr Row ROWS_" + std::to_string(r) + "[] = {\n";
    for (const Row& row : table[r]) {
      out += "    {" + std::to_string(row.t) + ", " + std::to_string(row.minutes) + "},\n";
    }
    out += "};\n\n";
  }
  out +=
      "}  // namespace\n\nconst std::array<Rule, " + std::to_string(table.size()) + "> DST = {{\n";
  for (std::size_t r = 0; r < table.size(); ++r) {
    out += std::string("    {\"") + RULES[r].name + "\", \"" + RULES[r].zone + "\", ROWS_" +
           std::to_string(r) + "},\n";
  }
  out += "}};\n\nconst std::string_view TZDATA_VERSION = \"" + version +
         "\";\n\n}  // namespace tolmar::dsttable\n";
  return out;
}

std::string js_module(const std::vector<std::vector<Row>>& table, const std::string& version) {
  std::string out =
      "// The daylight-saving table of the chart clocks: for each table rule the\n"
      "// instants (unix seconds) at which its zone's offset from UTC changes, and\n"
      "// the offset in minutes ahead of UTC from that instant on. Listed from the\n"
      "// time-zone database (tzdata " +
      version +
      ") by tools/make_dsttable, which writes the\n"
      "// back end's copy from the same list at every build. Kept in the tree so\n"
      "// that the page needs no build; a test of the back end holds it to the\n"
      "// same rows. Do not edit: copy the build's generated/dsttable.js over it.\n\n"
      "export const DST = Object.freeze({\n";
  for (std::size_t r = 0; r < table.size(); ++r) {
    out += std::string("  ") + RULES[r].name + ": Object.freeze([\n";
    for (const Row& row : table[r]) {
      out += "    [" + std::to_string(row.t) + ", " + std::to_string(row.minutes) + "],\n";
    }
    out += "  ]),\n";
  }
  return out + "});\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: make_dsttable <zoneinfo folder> <C++ source> <page module>\n";
    return 2;
  }
  try {
    const std::string zoneinfo = argv[1];
    std::vector<std::vector<Row>> table;
    for (const Rule& rule : RULES) {
      table.push_back(changes_of(zoneinfo + "/" + rule.zone));
      if (table.back().empty()) fail(std::string(rule.zone) + " lists no change of offset");
    }
    const std::string version = version_of(zoneinfo);
    put(argv[2], cpp_source(table, version));
    put(argv[3], js_module(table, version));
  } catch (const std::exception& e) {
    std::cerr << "make_dsttable: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
