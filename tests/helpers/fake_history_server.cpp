// A fake history server for the page tests, on 127.0.0.1 on a port of the
// system's choice: serves index.json (and news.json) from the files named on
// the command line, each answered after an optional delay, prints its base
// address on the first line of its output, and stops when its standard
// input closes. For the update's page tests it also serves a release:
// `--manifest` names a JSON document it signs with the test key and serves
// as update.json, and each `--file NAME=PATH` serves that file's bytes under
// NAME, honouring byte ranges.
//
//   fake_history_server [--index FILE] [--news FILE] [--delay SECONDS]
//                       [--manifest FILE] [--file NAME=PATH]...
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/fake_history.hpp"
#include "tests/support/support.hpp"

int main(int argc, char** argv) {
  using namespace tolmar::test;
  std::string index, news, manifest;
  std::vector<std::pair<std::string, std::string>> files;
  double delay = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--index"))
      index = read_file(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--news"))
      news = read_file(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--delay"))
      delay = std::stod(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--manifest"))
      manifest = read_file(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--file") && std::strchr(argv[i + 1], '=')) {
      const std::string given = argv[i + 1];
      const std::size_t eq = given.find('=');
      files.emplace_back(given.substr(0, eq), read_file(given.substr(eq + 1)));
    } else {
      std::fprintf(stderr,
                   "usage: %s [--index FILE] [--news FILE] [--delay SECONDS] [--manifest FILE] "
                   "[--file NAME=PATH]...\n",
                   argv[0]);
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
  if (!manifest.empty()) server.manifest("update.json", tolmar::json::parse(manifest));
  for (const auto& [name, bytes] : files) {
    server.on(name, [bytes](const HttpRequest& r) { return range_reply(bytes, r); });
  }
  std::printf("%s\n", server.url().c_str());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
