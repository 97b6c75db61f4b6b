// A fake history server on 127.0.0.1: a plain web folder under a base path
// holding the signed server list "m.bin", the listing "index.json", the news
// "news.json" and whatever else a test puts there, each file answerable with
// scripted failures (any FakeHttp reply, in turn).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/core/jsonio.hpp"
#include "tests/support/fake_http.hpp"

namespace tolmar::test {

class FakeHistoryServer {
 public:
  explicit FakeHistoryServer(std::string base = "/releases/download/history");

  // The server's base address, as a compiled-in row or config.json names it.
  std::string url() const;
  // The full address of one of its files.
  std::string url_of(std::string_view file) const;

  void list(std::string blob);         // m.bin, as given
  void signed_list(const json& body);  // m.bin signed with the test key
  void index(const json& listing);
  void news(const json& calendar);
  // An update manifest (`name` "update.json" or "update-early.json") holding
  // `document`, signed with the test key.
  void manifest(std::string_view name, const json& document);
  // Any other answer, or answers in turn, for one file.
  void on(std::string_view file, HttpReply reply);
  void on(std::string_view file, std::vector<HttpReply> replies);
  void on(std::string_view file, FakeHttp::Handler handler);

  int count(std::string_view file) const;
  int total() const { return http_.total(); }
  FakeHttp& http() { return http_; }

 private:
  std::string path_of(std::string_view file) const;
  std::string base_;
  FakeHttp http_;
};

}  // namespace tolmar::test
