/*
 * Joins two views of one temporary folder: environment variables point the fake client at it, and
 * an HTTP handler serves its files under the release's download path. The constructor sets both
 * up, so it must run before the code under test starts the client. Scripted failures travel
 * through environment variables too, held as scoped objects that heal drops.
 */
#include "tests/support/fake_release.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/core/jsonio.hpp"
#include "app/mirror/listing.hpp"
#include "app/publisher/mirror_job.hpp"

namespace tolmar::test {
namespace {

std::string with_fake_first() {
  const char* path = std::getenv("PATH");
  // With PATH unset no colon is added, since an empty entry would mean the current directory.
  return std::string(TOLMAR_SOURCE_DIR) + "/tests/support/fake_gh" +
         (path ? ":" + std::string(path) : "");
}

}  // namespace

FakeRelease::FakeRelease(FakeHttp& http, std::string owner, std::string repo, std::string tag)
    : owner_(std::move(owner)),
      repo_(std::move(repo)),
      tag_(std::move(tag)),
      path_("PATH", with_fake_first()),
      root_env_("FAKE_GH_ROOT", root_.path()),
      log_("FAKE_GH_LOG", root_ / "runs.log") {
  base_ = "/" + std::string(mirror_job::RELEASE_HOST) + "/" + owner_ + "/" + repo_ +
          "/releases/download/" + tag_ + "/";
  const std::string base = base_, files = folder();
  // The handler captures copies, not this object, because it stays with the HTTP server. It needs
  // the path with its closing slash, so that what follows is the bare file name.
  http.otherwise([base, files](const HttpRequest& request) {
    if (!request.path.starts_with(base)) return HttpReply(404, "Not Found");
    const std::string name = request.path.substr(base.size());
    if (!portable::plain_name(name)) return HttpReply(404, "Not Found");
    const std::string path = files + "/" + name;
    if (!std::ifstream(path)) return HttpReply(404, "Not Found");
    return HttpReply(200, read_file(path));
  });
  // From here base_ is the full address without the closing slash.
  base_ = http.url(base_.substr(0, base_.size() - 1));
}

std::string FakeRelease::base_url() const { return base_; }

std::string FakeRelease::folder() const {
  return root_.path() + "/" + owner_ + "/" + repo_ + "/" + tag_;
}

std::vector<std::string> FakeRelease::files() const { return list_folder(folder()); }

void FakeRelease::put(const std::string& name, const std::string& bytes) {
  put_file(folder() + "/" + name, bytes);
}

std::vector<std::vector<std::string>> FakeRelease::runs() const {
  std::vector<std::vector<std::string>> out;
  std::istringstream lines(read_file(root_ / "runs.log"));
  for (std::string line; std::getline(lines, line);) {
    // A line that is not valid JSON still counts as a run, with an empty argument list.
    out.push_back(jsonio::parse(line).value_or(json::array()).get<std::vector<std::string>>());
  }
  return out;
}

void FakeRelease::fail(int status, const std::string& text, const std::string& on) {
  // Drops the old settings first: plain assignment would build the new ScopedEnv before destroying
  // the old one, whose destructor would then run last.
  heal();
  status_ = std::make_unique<ScopedEnv>("FAKE_GH_FAIL_STATUS", std::to_string(status));
  text_ = std::make_unique<ScopedEnv>("FAKE_GH_FAIL_TEXT", text);
  on_ = std::make_unique<ScopedEnv>("FAKE_GH_FAIL_ON",
                                    on.empty() ? std::nullopt : std::optional<std::string>(on));
}

void FakeRelease::heal() {
  on_.reset();
  text_.reset();
  status_.reset();
}

}  // namespace tolmar::test
