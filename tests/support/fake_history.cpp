/*
 * Maps file names to paths below one base and scripts their answers on the FakeHttp it owns. The
 * helpers for known files sign or dump their JSON and go through `on`, while request counts come
 * back through the same path mapping, so tests deal in bare file names.
 */
#include "tests/support/fake_history.hpp"

#include "tests/support/signer.hpp"

namespace tolmar::test {

FakeHistoryServer::FakeHistoryServer(std::string base) : base_(std::move(base)) {}

std::string FakeHistoryServer::path_of(std::string_view file) const {
  // Adds the slash itself, so `file` comes without one and the base without a trailing one.
  return base_ + "/" + std::string(file);
}

std::string FakeHistoryServer::url() const { return http_.url(base_); }
std::string FakeHistoryServer::url_of(std::string_view file) const {
  return http_.url(path_of(file));
}

void FakeHistoryServer::list(std::string blob) { on("m.bin", HttpReply(200, std::move(blob))); }
// The qualifier is needed: inside the class the bare name would find this member and not the
// signing helper.
void FakeHistoryServer::signed_list(const json& body) { list(test::signed_list(body)); }

void FakeHistoryServer::index(const json& listing) {
  on("index.json", HttpReply(200, jsonio::dump(listing), {{"Content-Type", "application/json"}}));
}

void FakeHistoryServer::news(const json& calendar) {
  on("news.json", HttpReply(200, jsonio::dump(calendar), {{"Content-Type", "application/json"}}));
}

void FakeHistoryServer::manifest(std::string_view name, const json& document) {
  on(name, HttpReply(200, test::signed_document(document), {{"Content-Type", "application/json"}}));
}

void FakeHistoryServer::on(std::string_view file, HttpReply reply) {
  http_.on(path_of(file), std::move(reply));
}
void FakeHistoryServer::on(std::string_view file, std::vector<HttpReply> replies) {
  http_.on(path_of(file), std::move(replies));
}
void FakeHistoryServer::on(std::string_view file, FakeHttp::Handler handler) {
  http_.on(path_of(file), std::move(handler));
}

int FakeHistoryServer::count(std::string_view file) const { return http_.count(path_of(file)); }

}  // namespace tolmar::test
