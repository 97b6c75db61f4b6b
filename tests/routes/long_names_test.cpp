// Names past what the file system takes, on the routes that turn a name the
// user gave into a file name: each answers in words (a refusal, or not found
// for what cannot be there), never a fault and never the disk's sentence.
#include <gtest/gtest.h>

#include <string>

#include "app/indicators/custom.hpp"
#include "app/profile/paths.hpp"
#include "app/sessions/sessionfiles.hpp"
#include "tests/support/routed.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {

TEST(LongNames, AreAnsweredInWordsOnEveryRouteThatNamesAFile) {
  test::TempProfile profile;
  const test::ScopedEnv home("HOME", profile.base() + "/home");
  paths::set_shot_dir(profile.base() + "/Shots");
  test::RoutedServer srv;
  const std::string name(300, 'n');  // one piece of a path, past 255 bytes
  std::string wide;                  // 70 letters, yet 280 bytes
  for (int i = 0; i < 70; ++i) wide += "\xF0\xA0\x80\x80";
  const std::string picture =
      "data:image/png;base64,"
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGNgYGAAAAAEAAH2FzhVAAAAAElFTkSuQmC"
      "C";
  const std::string in_profile = paths::profile_root() + "/" + name + ".png";
  const std::string too_long(paths::NAME_TOO_LONG);
  struct Row {
    const char* method;
    std::string target;
    json body;
    int status;
    std::string error;  // the answer's sentence; empty: no sentence looked at
  };
  const Row rows[] = {
      {"GET", "/api/sessions/" + name, nullptr, 404, "not found"},
      {"POST", "/api/sessions/" + name, json::object(), 200, ""},  // nothing was there to remove
      {"POST",
       "/api/sessions",
       {{"name", wide}, {"data", json::object()}},
       400,
       std::string(sessionfiles::TOO_LONG)},
      {"POST",
       "/api/indicators",
       {{"save", name + ".js"}, {"text", "export default 1;\n"}},
       400,
       too_long},
      {"POST", "/api/indicators", {{"remove", name + ".js"}}, 404, std::string(custom::NOT_THERE)},
      {"GET", "/api/shotfile?path=" + in_profile, nullptr, 404, "no such screenshot"},
      {"POST", "/api/shotremove", {{"path", in_profile}}, 400, ""},
      // A picture's name holds its symbol cut short.
      {"POST",
       "/api/shot",
       {{"symbol", name}, {"openTime", 1700000000}, {"image", picture}},
       200,
       ""},
      {"GET", "/api/bars?symbol=" + name + "&tf=M1&limit=10", nullptr, 404, "not found"},
      {"POST", "/api/challenge", {{"open", name}}, 400, ""},
  };
  for (const Row& row : rows) {
    const std::string body = row.body.is_null() ? "" : jsonio::dump(row.body);
    SCOPED_TRACE(std::string(row.method) + " " + row.target.substr(0, 30) + " " +
                 body.substr(0, 30));
    const test::Answer a = srv.ask(row.method, row.target, body);
    EXPECT_EQ(a.status, row.status) << a.body;
    const json answer = jsonio::parse(a.body).value_or(json());
    if (!row.error.empty()) {
      EXPECT_EQ(answer.value("error", ""), row.error) << a.body;
    }
    EXPECT_EQ(a.body.find(paths::CANNOT_SAVE.substr(0, 40)), std::string::npos) << a.body;
  }
  // Nothing of it was written down as a fault of the program.
  for (const json& row : test::log_rows()) {
    EXPECT_FALSE(row.contains("d") && row["d"].contains("mark")) << row.dump();
  }
  EXPECT_EQ(srv.ask("GET", "/api/alive").status, 200);
}

}  // namespace
}  // namespace tolmar
