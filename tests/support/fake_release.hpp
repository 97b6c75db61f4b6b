// A release on the code-hosting service for the mirror job's tests: the fake
// client tests/support/fake_gh/gh put first on PATH, keeping the release's
// files in a folder, and a handler that serves that folder under the
// release-download addresses, so that what one step uploads the next reads
// back from http://127.0.0.1:<port>/<host>/<owner>/<repo>/releases/download/<tag>/.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/fake_http.hpp"
#include "tests/support/support.hpp"

namespace tolmar::test {

class FakeRelease {
 public:
  // Serves the release through `http` (its handler for every path nothing
  // else was scripted for).
  explicit FakeRelease(FakeHttp& http, std::string owner = "maker", std::string repo = "history",
                       std::string tag = "history");

  // The mirror's base address: the release-download address of the tag.
  std::string base_url() const;
  std::string repo() const { return owner_ + "/" + repo_; }
  const std::string& tag() const { return tag_; }
  // The folder holding the release's files.
  std::string folder() const;
  // The names of the release's files, sorted.
  std::vector<std::string> files() const;
  // Puts a file on the release as if uploaded before.
  void put(const std::string& name, const std::string& bytes);

  // The client's runs so far, each its arguments after the program's name.
  std::vector<std::vector<std::string>> runs() const;
  // From now on every run whose arguments hold `on` (every run when empty)
  // writes `text` on its error stream and ends with `status`.
  void fail(int status, const std::string& text, const std::string& on = {});
  void heal();

 private:
  TempDir root_;
  std::string owner_, repo_, tag_, base_;
  ScopedEnv path_, root_env_, log_;
  std::unique_ptr<ScopedEnv> status_, text_, on_;
};

}  // namespace tolmar::test
