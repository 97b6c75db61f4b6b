// The mirror job's hands on the release: the repository named by the
// mirror's address, uploads and deletions through the service's client, the
// pruning of direct instruments and the rewritten index.
#include <algorithm>
#include <filesystem>

#include "app/core/text.hpp"
#include "app/mirror/listing.hpp"
#include "app/mirror/portable.hpp"
#include "app/platform/programs.hpp"
#include "app/publisher/mirror_job.hpp"
#include "app/store/catalog.hpp"

namespace tolmar::mirror_job {
namespace {

// The client's full path; nullopt when it is not on the search path.
std::optional<std::string> client() {
  return platform::programs().find_on_path(std::string(CLIENT));
}

// Why a file could not be removed, or nothing when it was.
std::optional<std::string> removed(const std::string& file, const std::string& tag,
                                   const std::string& repo) {
  // The name comes from a listing read over the network: only a bare file
  // name reaches the client, and never one it could read as an option.
  if (!portable::plain_name(file) || file.starts_with("-")) return "not a plain file name";
  const std::optional<std::string> gh = client();
  if (!gh) return std::string(CLIENT) + " is not on the search path";
  platform::Ran ran;
  try {
    ran = platform::programs().run(
        {*gh, "release", "delete-asset", tag, file, "--yes", "--repo", repo});
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  if (ran.status == 0) return std::nullopt;
  return text::trim(text::decode_lossy(ran.err));
}

}  // namespace

std::string repo_of(std::string_view base_url) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  while (start <= base_url.size()) {
    std::size_t end = base_url.find('/', start);
    if (end == std::string_view::npos) end = base_url.size();
    if (end > start) segments.push_back(base_url.substr(start, end - start));
    start = end + 1;
  }
  const auto host = std::find(segments.begin(), segments.end(), RELEASE_HOST);
  if (host == segments.end() || segments.end() - host < 3) return {};
  return std::string(host[1]) + "/" + std::string(host[2]);
}

void upload(const std::string& path, const std::string& tag, const std::string& repo) {
  const std::optional<std::string> gh = client();
  if (!gh)
    throw ClientFailed("cannot upload: " + std::string(CLIENT) + " is not on the search path", -1);
  // An absolute path, so that a file name beginning with "-" is never read as an option.
  std::vector<std::string> argv = {*gh,
                                   "release",
                                   "upload",
                                   tag,
                                   std::filesystem::absolute(path).lexically_normal().string(),
                                   "--clobber"};
  if (!repo.empty()) {
    argv.push_back("--repo");
    argv.push_back(repo);
  }
  int status = -1;
  try {
    status = platform::programs().start(argv)->wait();
  } catch (const std::exception& e) {
    throw ClientFailed("cannot upload " + path + ": " + e.what(), -1);
  }
  if (status != 0) {
    throw ClientFailed("uploading " + path + " failed: " + std::string(CLIENT) +
                           " ended with status " + std::to_string(status),
                       status);
  }
}

std::vector<Taken> prune(json& index, bool do_upload, const std::string& repo, std::ostream& out) {
  std::vector<std::string> direct;
  for (const auto& [symbol, entry] : index.items()) {
    if (catalog::is_direct(symbol)) direct.push_back(symbol);
  }
  if (!direct.empty() && do_upload && repo.empty()) {
    throw Refusal(std::string(NO_REPO_TO_PRUNE_SAID));
  }
  std::vector<Taken> taken;
  for (const std::string& symbol : direct) {
    Taken t{symbol, portable::files_in(index[symbol])};
    index.erase(symbol);
    out << "  removed " << symbol << " from the mirror\n";
    taken.push_back(std::move(t));
  }
  out.flush();
  return taken;
}

void remove_files(const std::vector<std::string>& files, const std::string& tag,
                  const std::string& repo, std::ostream& out, std::size_t most) {
  for (const std::string& file : files) {
    const std::optional<std::string> why = removed(file, tag, repo);
    if (!why) continue;
    out << "  WARNING could not remove " << portable::detail::shown_name(file) << ": "
        << text::cut(*why, most) << std::endl;
  }
}

void write_index(const json& index, const std::string& out_dir) {
  json entries = json::array();
  for (const auto& [symbol, entry] : index.items()) entries.push_back(entry);
  std::stable_sort(entries.begin(), entries.end(), [](const json& a, const json& b) {
    return a.value("symbol", std::string()) < b.value("symbol", std::string());
  });
  portable::write_index(entries, out_dir);
}

}  // namespace tolmar::mirror_job
