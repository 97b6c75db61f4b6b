// A fake history server for the page tests, on 127.0.0.1 on a port of the
// system's choice: serves index.json (and news.json) from the files named on
// the command line, each answered after an optional delay, prints its base
// address on the first line of its output, and stops when its standard
// input closes.
//
//   fake_history_server [--index FILE] [--news FILE] [--delay SECONDS]
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "tests/support/fake_history.hpp"
#include "tests/support/support.hpp"

int main(int argc, char** argv) {
  using namespace tolmar::test;
  std::string index, news;
  double delay = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--index"))
      index = read_file(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--news"))
      news = read_file(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--delay"))
      delay = std::stod(argv[i + 1]);
    else {
      std::fprintf(stderr, "usage: %s [--index FILE] [--news FILE] [--delay SECONDS]\n", argv[0]);
      return 2;
    }
  }
  FakeHistoryServer server;
  auto serve = [&](const char* file, const std::string& body) {
    if (body.empty()) return;
    HttpReply reply(200, body, {{"Content-Type", "application/json"}});
    reply.delay = delay;
    server.on(file, reply);
  };
  serve("index.json", index);
  serve("news.json", news);
  std::printf("%s\n", server.url().c_str());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
