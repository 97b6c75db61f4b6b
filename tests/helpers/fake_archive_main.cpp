// The fake of the public archives as a program of its own, for trying the
// downloads by hand or from another process: it serves on 127.0.0.1, prints
// the QUORVANT_ARCHIVES setting that points a development run at it, and
// serves until its standard input closes.
//
//   tolmar_fake_archive [--histdata CODE:FIRST_YEAR:POINT]...
//                       [--dukascopy CODE:FIRST_DAY:POINT:SCALE]...
//                       [--binance CODE:MARKET:FIRST_MONTH:POINT[:funding]]...
//                       [--garbage html|cut|bad_rows] [--pace SECONDS]
//
// Without any market it serves eurusd (HistData, from 2019), EURUSD (the day
// feed, from 2019-01-01), BTCUSDT spot and perpetual (from 2023-01, the
// perpetual with funding).
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/fake_archive.hpp"

namespace {

std::vector<std::string> parts_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, ':');) out.push_back(part);
  return out;
}

int usage() {
  std::cerr << "usage: tolmar_fake_archive [--histdata CODE:FIRST_YEAR:POINT]...\n"
               "         [--dukascopy CODE:FIRST_DAY:POINT:SCALE]...\n"
               "         [--binance CODE:MARKET:FIRST_MONTH:POINT[:funding]]...\n"
               "         [--garbage html|cut|bad_rows] [--pace SECONDS]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tolmar;
  test::FakeArchive fake;
  bool any = false;
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string arg = argv[i];
      if (i + 1 >= argc) return usage();
      const std::vector<std::string> p = parts_of(argv[++i]);
      if (arg == "--histdata" && p.size() == 3) {
        fake.add_histdata(p[0], std::stoi(p[1]), std::stod(p[2]));
      } else if (arg == "--dukascopy" && p.size() == 4 && dates::parse_iso(p[1])) {
        fake.add_dukascopy(p[0], *dates::parse_iso(p[1]), std::stod(p[2]), std::stoi(p[3]));
      } else if (arg == "--binance" && (p.size() == 4 || p.size() == 5) &&
                 dates::parse_iso(p[2] + "-01")) {
        const dates::Date first = *dates::parse_iso(p[2] + "-01");
        fake.add_binance(p[0], p[1], {first.year, first.month}, std::stod(p[3]),
                         p.size() == 5 && p[4] == "funding");
      } else if (arg == "--pace" && p.size() == 1) {
        fake.pace(std::stod(p[0]));
        continue;
      } else if (arg == "--garbage" && p.size() == 1) {
        using G = test::FakeArchive::Garbage;
        const std::string g = p[0];
        if (g != "html" && g != "cut" && g != "bad_rows") return usage();
        fake.garbage(g == "html" ? G::html : g == "cut" ? G::cut : G::bad_rows);
        continue;
      } else {
        return usage();
      }
      any = true;
    }
  } catch (const std::exception&) {
    return usage();
  }
  if (!any) {
    fake.add_histdata("eurusd", 2019, 0.00001);
    fake.add_dukascopy("EURUSD", {2019, 1, 1}, 0.00001, 100000);
    fake.add_binance("BTCUSDT", "spot", {2023, 1}, 0.01);
    fake.add_binance("BTCUSDT", "perp", {2023, 1}, 0.1, true);
  }
  std::printf("QUORVANT_ARCHIVES=%s\n", fake.settings().c_str());
  std::fflush(stdout);
  for (std::string line; std::getline(std::cin, line);) {
  }
  return 0;
}
