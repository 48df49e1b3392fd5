#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "support/service_test_fixture.h"
#include "support/temp_dir.h"

namespace orvelle::service {
namespace {

using namespace test_support;

constexpr const char* LOOKUP = "/api/v2/products/";

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Throws instead of returning null, so a missing file ends the test here and not inside an upload.
File open_file(const std::filesystem::path& path, const char* mode = "rb") {
  File file(std::fopen(path.c_str(), mode));
  if (!file) throw std::runtime_error("cannot open " + path.string());
  return file;
}

// The id is encoded as one segment: "p/2 x" gives /api/v2/products/p%2F2%20x/, where a bare slash
// would name another path.
std::string product_path(std::string_view id) {
  return std::string(LOOKUP) + encode_path_segment(id) + "/";
}

TEST_F(ServiceTest, GetReturnsTheAnswerForEveryStatus) {
  sandbox.script_lookup("missing", sandbox::Script().answer_with(404));
  sandbox.script_lookup("broken", sandbox::Script().answer_with(500, "it broke"));
  sandbox.script_lookup("garbled", sandbox::Script().answer_with(200, "{\"results\": [oops"));
  auto kv = signed_in_client();

  const auto found = get(*kv, LOOKUP, {{"sku__exact", "A-1"}});
  EXPECT_EQ(found.status, 200);
  EXPECT_EQ(nlohmann::json::parse(found.body)["results"][0]["id"], 17);
  EXPECT_EQ(nlohmann::json::parse(get(*kv, LOOKUP, {{"sku__exact", "nothing"}}).body)["results"],
            nlohmann::json::array());
  EXPECT_EQ(get(*kv, LOOKUP, {{"sku__exact", "missing"}}).status, 404);
  const auto broken = get(*kv, LOOKUP, {{"sku__exact", "broken"}});
  EXPECT_EQ(broken.status, 500);
  EXPECT_EQ(broken.body, "it broke");
  const auto garbled = get(*kv, LOOKUP, {{"sku__exact", "garbled"}});
  EXPECT_EQ(garbled.status, 200);
  EXPECT_EQ(garbled.body, "{\"results\": [oops");

  auto unsigned_client = client();
  EXPECT_EQ(get(*unsigned_client, LOOKUP, {{"sku__exact", "A-1"}}).status, 403);
  EXPECT_EQ(sandbox.requests().back().header("Accept"), "application/json");
}

TEST_F(ServiceTest, TheServiceDecodesExactlyTheSku) {
  const std::string skus[] = {
      "with space",     "a&b=c",  "hash#tag", "plus+sign", "100%",        "%41%20",
      "sl/ash",         "?query", "\"dq\"",   "'sq'",      "caf\xC3\xA9", "\xF0\x9F\x93\xB7",
      "tab\tnew\nline", " lead",  "trail ",   "a;b,c",     "back\\slash", "[x]{y}",
      "~._-",
  };
  int id = 100;
  for (const auto& sku : skus) sandbox.add_product({sku, nlohmann::json(id++)});
  auto kv = signed_in_client();

  id = 100;
  for (const auto& sku : skus) {
    const auto answer = get(*kv, LOOKUP, {{"sku__exact", sku}});
    ASSERT_EQ(answer.status, 200) << sku;
    const auto results = nlohmann::json::parse(answer.body)["results"];
    ASSERT_EQ(results.size(), 1u) << sku << " sent as " << sandbox.requests().back().target;
    EXPECT_EQ(results[0]["sku"], sku);
    EXPECT_EQ(results[0]["id"], id++);
    EXPECT_EQ(sandbox.requests().back().query.size(), 1u) << sku;
  }
}

TEST_F(ServiceTest, UploadStreamsTheFileAsTheOneImagePart) {
  orvelle::test_support::TempDir dir;
  std::string bytes;
  // Large enough for many reads, with every byte value in it.
  for (int i = 0; i < 3 * 1024 * 1024 + 17; ++i) bytes.push_back(static_cast<char>(i * 7 % 256));
  const auto path = dir.write("img/photo.JPG", bytes);
  auto kv = signed_in_client();

  const File file = open_file(path);
  patch_multipart(*kv, product_path("17"), {{"image", "img/photo.JPG", file.get()}});

  const auto upload = sandbox.requests().back();
  EXPECT_EQ(upload.method, "PATCH");
  EXPECT_EQ(upload.target, "/api/v2/products/17/");
  EXPECT_EQ(upload.header("Authorization"), std::string("Token ") + UAT_TOKEN);
  EXPECT_TRUE(upload.header("Content-Type").starts_with("multipart/form-data; boundary="));
  ASSERT_EQ(upload.parts.size(), 1u);
  EXPECT_EQ(upload.parts[0].name, "image");
  EXPECT_EQ(upload.parts[0].file_name, "img/photo.JPG");
  EXPECT_EQ(upload.parts[0].content_type, "image/jpeg");
  const auto stored = sandbox.image("17");
  ASSERT_TRUE(stored.has_value());
  EXPECT_TRUE(stored->bytes == bytes);
}

TEST_F(ServiceTest, UploadKeepsOddFileNamesAndIds) {
  orvelle::test_support::TempDir dir;
  const std::pair<std::string, std::string> cases[] = {
      {"p/2 x", "we\"ird name.png"},
      {"..", "caf\xC3\xA9.svg"},
      {"a+b&c?d#e%f", "semi;colon.unknown"},
  };
  for (const auto& [id, name] : cases) sandbox.add_product({"sku-" + id, nlohmann::json(id)});
  auto kv = signed_in_client();

  for (const auto& [id, name] : cases) {
    const File file = open_file(dir.write("image", "bytes of " + name));
    patch_multipart(*kv, product_path(id), {{"image", name, file.get()}});
    const auto stored = sandbox.image(id);
    ASSERT_TRUE(stored.has_value()) << id << " sent as " << sandbox.requests().back().target;
    EXPECT_EQ(stored->file_name, name);
    EXPECT_EQ(stored->bytes, "bytes of " + name);
  }
  EXPECT_EQ(sandbox.image("p/2 x")->content_type, "image/png");
  EXPECT_EQ(sandbox.image("a+b&c?d#e%f")->content_type, "application/octet-stream");
}

TEST_F(ServiceTest, FailedUploadsSayWhatFailed) {
  orvelle::test_support::TempDir dir;
  const auto image = dir.write("a.png", "png bytes");
  sandbox.script_upload("17", sandbox::Script().answer_with(500));
  auto kv = signed_in_client();

  const auto failure_of = [&](const std::string& path, std::FILE* file) {
    try {
      patch_multipart(*kv, path, {{"image", "a.png", file}});
    } catch (const ServiceError& error) {
      return std::make_pair(error.failure(), error.status());
    }
    return std::make_pair(Failure::cancelled, -1L);
  };
  const File readable = open_file(image);
  EXPECT_EQ(failure_of(product_path("17"), readable.get()), std::make_pair(Failure::status, 500L));
  EXPECT_EQ(failure_of(product_path("999"), readable.get()), std::make_pair(Failure::status, 404L));
  // Opened for writing only, at its start: every read fails.
  const File unreadable = open_file(image, "ab");
  std::fseek(unreadable.get(), 0, SEEK_SET);
  EXPECT_EQ(failure_of(product_path("p/2 x"), unreadable.get()),
            std::make_pair(Failure::local, 0L));
  EXPECT_FALSE(sandbox.image("p/2 x").has_value());
}

TEST_F(ServiceTest, EveryRequestTravelsOnOneConnection) {
  orvelle::test_support::TempDir dir;
  const auto image = dir.write("a.gif", "gif");
  auto kv = client();
  kv->login(USER, PASSWORD);
  for (int i = 0; i < 5; ++i) {
    get(*kv, LOOKUP, {{"sku__exact", "A-1"}});
    const File file = open_file(image);
    patch_multipart(*kv, product_path("17"), {{"image", "a.gif", file.get()}});
  }
  const auto requests = sandbox.requests();
  ASSERT_EQ(requests.size(), 11u);
  for (const auto& request : requests) EXPECT_EQ(request.remote_port, requests[0].remote_port);
}

}  // namespace
}  // namespace orvelle::service
