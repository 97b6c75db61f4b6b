// The object-store upload: the signature against the standard's published
// examples, the addresses and content types, a published folder sent to a
// local store that checks every signature with an implementation of its own
// (tests/support/fake_s3.py), and the store's refusals played by a fake
// server.
#include "app/publisher/upload.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "app/core/text.hpp"
#include "app/mirror/listing.hpp"
#include "app/publisher/publish.hpp"
#include "app/store/store.hpp"
#include "tests/support/bars.hpp"
#include "tests/support/child.hpp"
#include "tests/support/fake_http.hpp"
#include "tests/support/net_sandbox.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t MAY_24_2013 = 1369353600;  // 2013-05-24 00:00:00 UTC
constexpr const char* KEY = "AKIAIOSFODNN7EXAMPLE";
constexpr const char* SECRET = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
constexpr const char* EMPTY_HASH =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

std::string authorization(const upload::Headers& headers) {
  for (const auto& [k, v] : headers) {
    if (k == "Authorization") return v;
  }
  return {};
}

TEST(UploadSigning, TheStandardsExamplesGiveTheirPublishedSignatures) {
  const struct {
    const char* method;
    const char* url;
    upload::Headers headers;
    const char* payload;
    const char* signed_headers;
    const char* signature;
  } cases[] = {
      {"PUT",
       "https://examplebucket.s3.amazonaws.com/test%24file.text",
       {{"Date", "Fri, 24 May 2013 00:00:00 GMT"},
        {"x-amz-storage-class", "REDUCED_REDUNDANCY"},
        {"x-amz-content-sha256",
         "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072"}},
       "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072",
       "date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class",
       "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd"},
      {"GET",
       "https://examplebucket.s3.amazonaws.com/test.txt",
       {{"Range", "bytes=0-9"}, {"x-amz-content-sha256", EMPTY_HASH}},
       EMPTY_HASH,
       "host;range;x-amz-content-sha256;x-amz-date",
       "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
      {"GET",
       "https://examplebucket.s3.amazonaws.com/?max-keys=2&prefix=J",
       {{"x-amz-content-sha256", EMPTY_HASH}},
       EMPTY_HASH,
       "host;x-amz-content-sha256;x-amz-date",
       "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},
  };
  for (const auto& c : cases) {
    const upload::Headers got = upload::sign(c.method, c.url,
                                             {.key = KEY,
                                              .secret = SECRET,
                                              .region = "us-east-1",
                                              .payload_hash = c.payload,
                                              .when = MAY_24_2013,
                                              .headers = c.headers});
    EXPECT_EQ(authorization(got),
              std::string("AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/"
                          "aws4_request, SignedHeaders=") +
                  c.signed_headers + ", Signature=" + c.signature)
        << c.url;
    EXPECT_NE(
        std::find(got.begin(), got.end(),
                  std::pair<std::string, std::string>{"host", "examplebucket.s3.amazonaws.com"}),
        got.end());
  }
  // The key's own derivation, and a caller header's value kept as given.
  EXPECT_EQ(upload::signing_key(SECRET, "20130524", "us-east-1", "s3").size(), 32u);
  const upload::Headers spaced = upload::sign("PUT", "http://127.0.0.1:9000/b/x",
                                              {.key = "k",
                                               .secret = "s",
                                               .region = "auto",
                                               .payload_hash = EMPTY_HASH,
                                               .when = MAY_24_2013,
                                               .headers = {{"X-Note", "  a   b  "}}});
  EXPECT_EQ(spaced[0].second, "127.0.0.1:9000") << "the port as the address writes it";
  EXPECT_EQ(spaced[2], (std::pair<std::string, std::string>{"x-note", "  a   b  "}));
  EXPECT_EQ(spaced[1], (std::pair<std::string, std::string>{"x-amz-date", "20130524T000000Z"}));
}

TEST(UploadAddresses, ObjectsArePathStyleAndEncodedOnce) {
  const upload::Bucket b("https://store.example:8443/base///", "my.bucket", "k", "s");
  EXPECT_EQ(b.endpoint(), "https://store.example:8443/base");
  EXPECT_EQ(b.region(), "auto");
  const struct {
    const char* name;
    const char* url;
  } cases[] = {
      {"index.json", "https://store.example:8443/base/my.bucket/index.json"},
      {"mirror/EURUSD-2026-03.qvdata",
       "https://store.example:8443/base/my.bucket/mirror/EURUSD-2026-03.qvdata"},
      {"a b\xc3\xa9~_.-", "https://store.example:8443/base/my.bucket/a%20b%C3%A9~_.-"},
      {"x+y=z&?#", "https://store.example:8443/base/my.bucket/x%2By%3Dz%26%3F%23"},
  };
  for (const auto& c : cases) EXPECT_EQ(b.url_for(c.name), c.url);
  EXPECT_EQ(upload::Bucket("http://h", "b", "k", "s").url_for("i"),
            upload::Bucket("http://h//", "b", "k", "s").url_for("i"));

  const struct {
    const char* name;
    const char* type;
  } types[] = {{"index.json", "application/json"},        {"INDEX.JSON", "application/json"},
               {"A-2026.qvdata", "application/zip"},      {"A.QVDATA", "application/zip"},
               {"notes.txt", "application/octet-stream"}, {"README", "application/octet-stream"},
               {".json", "application/octet-stream"},     {"..qvdata", "application/octet-stream"}};
  for (const auto& t : types) EXPECT_EQ(upload::content_type(t.name), t.type) << t.name;
}

TEST(UploadAddresses, MissingVariablesAreListedInOrder) {
  test::ScopedEnv endpoint("QUORVANT_S3_ENDPOINT", std::nullopt), bucket("QUORVANT_S3_BUCKET", ""),
      key("QUORVANT_S3_KEY", "k"), secret("QUORVANT_S3_SECRET", std::nullopt),
      region("QUORVANT_S3_REGION", std::nullopt);
  try {
    upload::Bucket::from_env();
    ADD_FAILURE();
  } catch (const Refusal& e) {
    EXPECT_STREQ(e.what(),
                 "these environment variables are not set:\n  QUORVANT_S3_ENDPOINT\n  "
                 "QUORVANT_S3_BUCKET\n  QUORVANT_S3_SECRET");
  }
  std::ostringstream out, err;
  EXPECT_EQ(upload::cli({"somewhere"}, out, err), 1);
  EXPECT_EQ(out.str(), "") << "nothing before the refusal";
  EXPECT_TRUE(err.str().starts_with("these environment variables are not set:\n")) << err.str();
  EXPECT_EQ(upload::cli({}, out, err), 2);
  EXPECT_EQ(upload::cli({"a", "--bogus"}, out, err), 2);
}

TEST(UploadAddresses, TheProgressLinePadsTheNameAndAlignsTheSize) {
  EXPECT_EQ(upload::detail::file_line(3, 12, "EURUSD-2026-03.qvdata", 2'345'678),
            "  3/12  EURUSD-2026-03.qvdata     2.3 MB");
  EXPECT_EQ(upload::detail::file_line(1, 1, "a-very-long-name-of-a-piece.qvdata", 123'456'789),
            "  1/1  a-very-long-name-of-a-piece.qvdata  123.5 MB");
}

constexpr const char* STORE_KEY = "publisher-key-id";
constexpr const char* STORE_SECRET = "pssst-never-shown";

// A local object store that checks every signature, and a published folder.
class ObjectStore : public ::testing::Test {
 protected:
  ObjectStore() {
    store::merge_m1("EURUSD",
                    test::join(test::minutes(1741600000, 30), test::minutes(1772400000, 30)));
    store::refresh_meta("EURUSD");
    portable::publish({"EURUSD"}, site_.path());
    fs::create_directories(site_ / "sub");
    test::put_file(site_ / "sub/index.json", "{}");
    port_ = std::stoi(server_.read_line().value_or("0"));
  }
  ~ObjectStore() override {
    server_.close_input();
    server_.wait();
  }

  upload::Bucket bucket(const std::string& secret = STORE_SECRET) const {
    return upload::Bucket("http://127.0.0.1:" + std::to_string(port_) + "/", "mirror", STORE_KEY,
                          secret);
  }
  std::string stored(const std::string& name) const {
    return test::read_file(files_ / ("mirror/" + name));
  }
  bool has(const std::string& name) const { return fs::exists(files_ / ("mirror/" + name)); }
  std::string type_of(const std::string& name) const {
    return test::read_file(files_ / ("mirror/" + name + ".content-type"));
  }

  test::TempProfile profile_;
  test::NetSandbox sandbox_;
  test::TempDir site_, files_;
  test::Child server_{{"/usr/bin/env", "python3",
                       std::string(TOLMAR_SOURCE_DIR) + "/tests/support/fake_s3.py", files_.path(),
                       STORE_KEY, STORE_SECRET}};
  int port_ = 0;
};

TEST_F(ObjectStore, APublishedFolderArrivesWholeWithItsIndexLast) {
  ASSERT_GT(port_, 0);
  std::vector<std::string> order;
  const json sent = upload::upload_folder(
      site_.path(), bucket(), "history/",
      [&](std::int64_t n, std::int64_t total, const std::string& name, std::int64_t bytes) {
        order.push_back(std::to_string(n) + "/" + std::to_string(total) + " " + name + " " +
                        std::to_string(bytes));
      });
  std::vector<std::string> names;
  std::int64_t bytes = 0;
  for (const auto& e : fs::directory_iterator(site_.path())) {
    if (!e.is_regular_file()) continue;
    const std::string name = e.path().filename().string();
    names.push_back(name);
    bytes += static_cast<std::int64_t>(e.file_size());
    EXPECT_EQ(stored("history/" + name), test::read_file(e.path().string())) << name;
    EXPECT_EQ(type_of("history/" + name), upload::content_type(name)) << name;
  }
  EXPECT_EQ(sent["files"], static_cast<std::int64_t>(names.size()));
  EXPECT_EQ(sent["bytes"], bytes);
  ASSERT_EQ(order.size(), names.size());
  EXPECT_TRUE(order.back().starts_with(std::to_string(names.size()) + "/" +
                                       std::to_string(names.size()) + " index.json "))
      << order.back();
  EXPECT_FALSE(has("history/sub/index.json")) << "subfolders are not sent";

  // A name with a space and a letter outside ASCII is addressed once-encoded and signed alike.
  EXPECT_NO_THROW(bucket().put("a b \xc3\xa9.json", "{}", "application/json"));
  EXPECT_EQ(stored("a b \xc3\xa9.json"), "{}");
}

TEST_F(ObjectStore, APutSignedWithAnotherSecretIsRefusedAndTheIndexStaysHome) {
  ASSERT_GT(port_, 0);
  try {
    upload::upload_folder(site_.path(), bucket("not the secret"));
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("EURUSD-")) << e.what();
    EXPECT_NE(std::string(e.what()).find(": HTTP 403 \u2014 "), std::string::npos) << e.what();
    EXPECT_EQ(std::string(e.what()).find("not the secret"), std::string::npos);
  }
  EXPECT_FALSE(has("index.json"));
}

TEST_F(ObjectStore, TheCommandSaysWhatItSentAndNeverTheCredentials) {
  ASSERT_GT(port_, 0);
  const test::ScopedEnv endpoint("QUORVANT_S3_ENDPOINT",
                                 "http://127.0.0.1:" + std::to_string(port_)),
      name("QUORVANT_S3_BUCKET", "mirror"), key("QUORVANT_S3_KEY", STORE_KEY),
      secret("QUORVANT_S3_SECRET", STORE_SECRET), region("QUORVANT_S3_REGION", std::nullopt);
  std::ostringstream out, err;
  EXPECT_EQ(upload::cli({site_.path(), "--prefix", "m/"}, out, err), 0) << err.str();
  const std::string said = out.str();
  EXPECT_TRUE(said.starts_with("  uploading " + site_.path() + " to mirror\n\n  1/")) << said;
  EXPECT_TRUE(said.ends_with(
      "\n  sent 3 files, 0 MB\n\n  Now make the bucket public and give users its address. Paste "
      "that\n  address into the application's \U0001F4BE dialog, under Mirror.\n"))
      << said;
  EXPECT_EQ(said.find(STORE_SECRET), std::string::npos);
  EXPECT_EQ(said.find(STORE_KEY), std::string::npos);
  EXPECT_EQ(err.str(), "");
  for (const json& row : test::log_rows()) {
    EXPECT_EQ(jsonio::dump(row).find(STORE_SECRET), std::string::npos);
  }

  fs::remove(site_ / "index.json");
  std::ostringstream out2, err2;
  EXPECT_EQ(upload::cli({site_.path()}, out2, err2), 1);
  EXPECT_EQ(out2.str(), "  uploading " + site_.path() + " to mirror\n\n");
  EXPECT_EQ(err2.str(), site_.path() + " has no index.json \u2014 run 'bundle publish' first\n");
}

TEST(UploadAnswers, AnythingButStoredIsAFailureWithTheStoresWords) {
  test::NetSandbox sandbox;
  test::FakeHttp http;
  http.on("/b/none", test::HttpReply(204, ""));
  http.on("/b/long", test::HttpReply(403, std::string(300, 'a') + std::string(300, 'b')));
  http.on("/b/moved", test::redirect_to(http.url("/b/elsewhere")));
  http.on("/b/ok", test::HttpReply(201, ""));
  const upload::Bucket b(http.url(""), "b", "key-id", "hush");
  const auto failure = [&](const std::string& name) {
    try {
      b.put(name, "body", "application/json");
    } catch (const Error& e) {
      return std::string(e.what());
    }
    return std::string("stored");
  };
  EXPECT_EQ(failure("none"), "none: HTTP 204");
  EXPECT_EQ(failure("long"),
            "long: HTTP 403 \u2014 " + std::string(300, 'a') + std::string(100, 'b'));
  EXPECT_TRUE(failure("moved").starts_with("moved: HTTP 302")) << failure("moved");
  EXPECT_EQ(http.count("/b/elsewhere"), 0) << "no redirect followed";
  EXPECT_EQ(failure("ok"), "stored");

  const test::HttpRequest sent = http.requests().back();
  EXPECT_EQ(sent.method, "PUT");
  EXPECT_EQ(sent.body, "body");
  std::vector<std::string> names;
  for (const auto& [k, v] : sent.headers) names.push_back(text::lower(k));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"authorization", "content-length", "content-type",
                                             "host", "x-amz-content-sha256", "x-amz-date"}));
  EXPECT_EQ(sent.header("Content-Type"), "application/json");
  EXPECT_EQ(sent.header("x-amz-content-sha256"), upload::detail::sha256_hex("body"));
  EXPECT_NE(sent.header("Authorization").find("Credential=key-id/"), std::string::npos);
  EXPECT_NE(sent.header("Authorization")
                .find("SignedHeaders=content-type;host;x-amz-content-sha256;x-amz-date,"),
            std::string::npos);
  for (const test::HttpRequest& r : http.requests()) {
    for (const auto& [k, v] : r.headers) EXPECT_EQ(v.find("hush"), std::string::npos) << k;
  }
}

}  // namespace
}  // namespace tolmar
