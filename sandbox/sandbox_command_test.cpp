#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "service/kv_server.h"
#include "support/process.h"
#include "support/raw_connection.h"
#include "support/sandbox_process.h"
#include "support/service_test_fixture.h"
#include "support/temp_dir.h"

namespace orvelle::sandbox {
namespace {

using orvelle::test_support::ChildProcess;
using orvelle::test_support::get;
using orvelle::test_support::patch_multipart;
using orvelle::test_support::TempDir;

TEST(SandboxCommand, ServesTheProductsFileAndStoresUploads) {
  TempDir dir;
  const auto products = dir.write("products.json", R"([
    {"sku": "A-1", "id": 17},
    {"sku": "B 2", "id": "x/y", "name": "Blue"}
  ])");
  const auto image = dir.write("a.jpg", "jpeg bytes");
  ChildProcess sandbox({orvelle::test_support::sandbox_binary(), "--port", "0", "--products",
                        products.string(), "--store", (dir / "store").string(), "--token",
                        "tok-123456789", "--user", "ann@example.com:pass:word"},
                       "");
  std::string url;
  ASSERT_TRUE(sandbox.wait_for(
      [&](const std::string& out, const std::string&) {
        const auto end = out.find('\n');
        if (end == std::string::npos) return false;
        url = out.substr(0, end);
        return true;
      },
      std::chrono::seconds(10)));
  const std::string prefix = "orvelle-sandbox listening on ";
  ASSERT_TRUE(url.starts_with(prefix + "http://127.0.0.1:")) << url;
  url.erase(0, prefix.size());

  auto kv = service::make_kv_server(url);
  kv->login("ann@example.com", "pass:word");
  const auto found = get(*kv, "/api/v2/products/", {{"sku__exact", "B 2"}});
  EXPECT_EQ(nlohmann::json::parse(found.body)["results"],
            nlohmann::json::parse(R"([{"id": "x/y", "sku": "B 2", "name": "Blue"}])"));
  kv->uat_login("tok-123456789");
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(image.c_str(), "rb"),
                                                       std::fclose);
  patch_multipart(*kv, "/api/v2/products/17/", {{"image", "img/a.jpg", file.get()}});
  EXPECT_EQ(TempDir::read(dir / "store" / "17" / "a.jpg"), "jpeg bytes");

  sandbox.send_signal(SIGTERM);
  const auto result = sandbox.wait(std::chrono::seconds(10));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "orvelle-sandbox listening on " + url + "\n" +
                            "POST /api/v2/auth/login/ 200\n"
                            "GET /api/v2/products/?sku__exact=B%202 200\n"
                            "GET /api/v2/auth/me/ 200\n"
                            "PATCH /api/v2/products/17/ 200\n");
}

TEST(SandboxCommand, RefusesAProductsFileItCannotRead) {
  TempDir dir;
  const auto products = dir.write("products.json", R"([{"id": 1}])");
  const auto result = orvelle::test_support::run_process(
      {orvelle::test_support::sandbox_binary(), "--products", products.string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "orvelle-sandbox: " + products.string() + ": product 1 has no text \"sku\"\n");
}

// HTTP lets no control character below 0x80 into a request line: such a
// request is refused 400 and never printed. Bytes above it pass, among them
// C1 controls (in UTF-8 or as single bytes), and are shown escaped.
TEST(SandboxCommand, PrintsWhatClientsSendWithControlCharactersEscaped) {
  orvelle::test_support::SandboxProcess sandbox({"--token", "tok-0123456789abcdef"});
  ASSERT_GT(sandbox.port(), 0);
  struct Case {
    std::string target;
    int status;
  };
  for (const Case& c : {Case{"/x\x1b[31mRED\x1b[0m", 400}, Case{"/x\x7f", 400},
                        Case{"/x\xc2\x9b"
                             "31mRED\xc2\x9b"
                             "0m\x9b\xff",
                             404}}) {
    orvelle::test_support::RawConnection connection(sandbox.port());
    connection.send("GET " + c.target +
                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(
        orvelle::test_support::answer_status(connection.read_to_end(std::chrono::seconds(30))),
        c.status);
  }
  const auto result = sandbox.stop();
  EXPECT_EQ(result.out, "orvelle-sandbox listening on " + sandbox.url() +
                            "\nGET /x\\xc2\\x9b31mRED\\xc2\\x9b0m\\x9b\\xff 404\n");
}

TEST(SandboxCommand, ShowsAnArgumentInItsUsageErrorWithControlCharactersEscaped) {
  const auto result = orvelle::test_support::run_process(
      {orvelle::test_support::sandbox_binary(), "--products", "no\x1b[31mfile"});
  EXPECT_NE(result.status, 0);
  EXPECT_EQ(result.err,
            "--products: File does not exist: no\\x1b[31mfile\nRun with --help for more "
            "information.\n");
}

TEST(SandboxCommand, EndsEveryUsageErrorWithStatusTwo) {
  TempDir dir;
  const auto pem = dir.write("cert.pem", "");
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {{"--bogus"}, 2},
      {{"--port", "65536"}, 2},
      {{"--port"}, 2},
      {{"--latency", "-1"}, 2},
      {{"--products", (dir / "missing.json").string()}, 2},
      {{"--cert", pem.string()}, 2},
      {{"--user", "no-colon"}, 2},
      {{"--quiet", "extra"}, 2},
      {{"--help"}, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{orvelle::test_support::sandbox_binary()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto result = orvelle::test_support::run_process(argv);
    EXPECT_EQ(result.status, c.status) << c.args[0] << ": " << result.err;
  }
}

TEST(SandboxCommand, PrintsItsVersionThatOfTheCommand) {
  const auto sandbox =
      orvelle::test_support::run_process({orvelle::test_support::sandbox_binary(), "--version"});
  const auto command =
      orvelle::test_support::run_process({orvelle::test_support::orvelle_binary(), "--version"});
  EXPECT_EQ(sandbox.status, 0);
  EXPECT_EQ(sandbox.err, "");
  const std::string first_line = command.out.substr(0, command.out.find('\n'));
  ASSERT_TRUE(first_line.starts_with("orvelle ")) << command.out;
  EXPECT_TRUE(sandbox.out.starts_with("orvelle-sandbox " + first_line.substr(8) + "\nBoost/"))
      << sandbox.out;
}

// A second sandbox on a port that one already listens on does not share
// it: it ends naming the port, and the first one goes on serving alone.
TEST(SandboxCommand, RefusesAPortAlreadyTaken) {
  orvelle::test_support::SandboxProcess first({"--token", "tok-0123456789abcdef"});
  ASSERT_GT(first.port(), 0);
  const std::string port = std::to_string(first.port());
  const auto second = orvelle::test_support::run_process(
      {orvelle::test_support::sandbox_binary(), "--port", port, "--token", "tok-other-0123456"});
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err,
            "orvelle-sandbox: cannot listen on 127.0.0.1:" + port + ": Address already in use\n");
  for (int i = 0; i < 4; ++i) {
    orvelle::test_support::RawConnection connection(first.port());
    connection.send(
        "GET /api/v2/auth/me/ HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Token "
        "tok-0123456789abcdef\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(
        orvelle::test_support::answer_status(connection.read_to_end(std::chrono::seconds(30))),
        200);
  }
}

}  // namespace
}  // namespace orvelle::sandbox
