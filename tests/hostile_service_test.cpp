/*
 * Starts the uploader as a child process against a sandbox service and compares its exit status,
 * its output and its log with the requests the service itself recorded. A test first adds rows and
 * products to a SandboxRun, then sets the service's misbehaviour, and starts the program only
 * after that, because the first request may already be the one under test. Product ids follow the
 * order of the added rows, starting at 100, and the scripts for uploads and the expected request
 * targets rely on that numbering.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/sandbox_run.h"
#include "support/tls_certificate.h"

// Runs against a service that misbehaves in ways the network cannot be
// blamed for: it ignores the lookup's filter, ends sessions, answers with
// more than any answer needs, or acknowledges uploads with another success
// status.
namespace orvelle::test_support {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The order matters: A-1, B-2 and C-3 become products 100, 101 and 102 with the images 0.jpg,
// 1.jpg and 2.jpg, and the tests below spell out these ids and names in their scripts and expected
// texts.
const std::vector<std::string> SKUS = {"A-1", "B-2", "C-3"};
constexpr const char* USER = "ann@example.com";
constexpr const char* PASSWORD = "pa55word";
// Starts with the full stop that ends the stop message before it, so the messages in the tests are
// written without one.
constexpr const char* RESUME_HINT =
    ". Every upload so far is recorded in products.csv.log; run again and answer \"r\" to "
    "resume.\n";

// The command line of a run that signs in with e-mail and password.
std::vector<std::string> password_command(SandboxRun& run) {
  // The table is named by a relative path, so the caller has to start this command in the run's
  // own directory.
  return {orvelle_binary(), "products.csv", "--server",   run.service().url(),
          "--user",         USER,           "--password", PASSWORD};
}

TEST(HostileService, ALookupThatIgnoresTheFilterStillFindsEachProduct) {
  SandboxRun run;
  // The whole catalogue comes back for every lookup, another product first.
  run.service().add_product({"Z-9", nlohmann::json(99), nlohmann::json::object()});
  run.add_rows(SKUS);
  // Replaces the table that add_rows wrote. D-4 has no product in the service, and it stands
  // before C-3 so that the run has to carry on after skipping it.
  run.dir().write("products.csv", "sku,image\nA-1,0.jpg\nB-2,1.jpg\nD-4,2.jpg\nC-3,2.jpg\n");
  run.service().ignore_sku_filter();

  const auto result = run.run();
  // A SKU without a product is a skipped row, not a failed one: the status stays 0, where a lookup
  // that fails with an error gives 4.
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_THAT(result.out, HasSubstr("Could not find product with SKU D-4\n"));
  EXPECT_THAT(result.out, HasSubstr("3 Images where uploaded on the system.\n"
                                    "1 Images where skipped because the SKU could not be "
                                    "retrieved.\n"));
  std::vector<std::string> targets;
  for (const auto& request : run.service().requests()) {
    if (request.method == "PATCH") targets.push_back(request.target);
  }
  // Product 99 comes first in every answer, so a run that took the first result without comparing
  // its SKU would send its uploads there.
  EXPECT_THAT(targets, ElementsAre("/api/v2/products/100/", "/api/v2/products/101/",
                                   "/api/v2/products/102/"));
  EXPECT_EQ(run.logged_skus(), SKUS);
}

TEST(HostileService, AnEndedSessionIsRenewedOnceWithThePasswordAndNeverWithAToken) {
  struct Case {
    const char* what;
    bool password;
    // Counts lookups and uploads, not sign-ins. With 2, A-1's lookup and upload use up the first
    // session and B-2's lookup is refused; with 3, B-2's lookup still passes and its upload is
    // refused. With 0, even the first lookup of a new session fails.
    std::size_t requests_per_session;
    // Without a value the service sets no limit. With 1, the first sign-in passes and the renewal
    // is refused.
    std::optional<std::size_t> sign_ins_accepted;
    int status;
    // An empty list still expects a log to exist, just without records: logged_skus() gives an
    // optional, and one without a value never equals a list.
    std::vector<std::string> logged;
    // Counts attempts, refused ones included. Six requests at two per session need 3 sign-ins; at
    // three per session they need 2. A run with a token has no password to renew with and stays at
    // 0.
    std::size_t sign_ins;
    std::string message;  // the end of the run's output, for a stopped run
  };
  const Case cases[] = {
      {"a lookup meets the end", true, 2, std::nullopt, 0, SKUS, 3, ""},
      {"an upload meets the end", true, 3, std::nullopt, 0, SKUS, 2, ""},
      {"the new session is refused too",
       true,
       0,
       std::nullopt,
       3,
       {},
       2,
       "The service no longer accepts the session: the service answered HTTP 401 to the lookup, "
       "also after signing in again"},
      {"signing in again is refused",
       true,
       2,
       1,
       3,
       {"A-1"},
       2,
       "The service no longer accepts the session: the service answered HTTP 401 to the lookup, "
       "and signing in again failed: the service refused the sign-in of ann@example.com (HTTP "
       "400)"},
      {"a token",
       false,
       2,
       std::nullopt,
       3,
       {"A-1"},
       0,
       "The service no longer accepts the session: the service answered HTTP 401 to the lookup"},
      {"a token meets the end at an upload",
       false,
       3,
       std::nullopt,
       3,
       {"A-1"},
       0,
       "The service no longer accepts the session: the service answered HTTP 401 to the upload"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SandboxRun run;
    run.add_rows(SKUS);
    run.service().add_user(USER, PASSWORD);
    run.service().expire_sessions_after(c.requests_per_session);
    if (c.sign_ins_accepted) run.service().limit_sign_ins(*c.sign_ins_accepted);

    // The default command of run() signs in with a token, so the password cases need their own
    // command line.
    const auto result =
        c.password ? run_process(password_command(run), "", run.dir().path()) : run.run();
    EXPECT_EQ(result.status, c.status) << result.out;
    EXPECT_EQ(run.logged_skus(), c.logged);
    // Checked for stopped runs as well: the log may neither miss an upload the service
    // acknowledged nor claim one it refused.
    EXPECT_EQ(run.logged_skus(), run.acknowledged_skus());
    EXPECT_EQ(run.sign_in_count(), c.sign_ins);
    if (c.status == 0) {
      EXPECT_THAT(result.out, HasSubstr("3 Images where uploaded on the system.\n"));
      EXPECT_EQ(run.service().images().size(), 3u);
    } else {
      // Comparing the very end of the output tells similar messages apart. The token case ends
      // right after "to the lookup", so a run that went on with "also after signing in again"
      // would not match.
      EXPECT_TRUE(result.out.ends_with(c.message + RESUME_HINT)) << result.out;
    }
  }
}

// A service that answers every lookup of A-1 twice, with 503: the copies
// arrive while the connection waits for the retry, and none is taken for
// the answer to a later request, of A-1 or of another row.
TEST(HostileService, AnAnswerSentTwiceIsNeverTakenForTheAnswerToAnotherRequest) {
  SandboxRun run;
  run.add_rows(SKUS);
  // Nine failures are more than the four tries the run makes, so A-1's lookup never succeeds and
  // its row ends as failed.
  run.service().script_lookup("A-1", sandbox::Script().fail_first(9, 503).answer_twice());
  run.service().script_upload("102", answer(500));

  const auto result = run.run({"--report", "report.csv"});
  EXPECT_EQ(result.status, 4) << result.out;
  EXPECT_THAT(result.out, HasSubstr("Something went wrong while retrieving product ID for SKU "
                                    "A-1\nSkipping SKU A-1\n"));
  EXPECT_THAT(result.out, HasSubstr("Could not upload image 2.jpg for SKU C-3: the service "
                                    "answered HTTP 500 to the upload to /api/v2/products/102/\n"));
  // From the service's side: the log holds just what it acknowledged, and
  // each try of A-1 after the first went out on a new connection.
  EXPECT_EQ(run.logged_skus(), std::vector<std::string>{"B-2"});
  EXPECT_EQ(run.acknowledged_skus(), std::vector<std::string>{"B-2"});
  // The client's port, as the service saw it, stands for the connection: a try sent over the old
  // connection would show the same port as the one before it.
  std::vector<int> a1_ports;
  for (const auto& request : run.service().requests()) {
    if (request.query_value("sku__exact") == "A-1") a1_ports.push_back(request.remote_port);
  }
  // Has to stop the test if it fails: with one request or none, the loop below would compare
  // nothing and pass.
  ASSERT_EQ(a1_ports.size(), 4u);
  for (std::size_t i = 1; i < a1_ports.size(); ++i) EXPECT_NE(a1_ports[i], a1_ports[i - 1]);
  // The whole file is compared, which also shows that the uploaded row B-2 is left out of the
  // report.
  EXPECT_EQ(TempDir::read(run.dir() / "report.csv"),
            "sku,image,outcome,detail\n"
            "\"A-1\",\"0.jpg\",\"lookup_failed\",\"HTTP 503: The service is busy; try again "
            "later.\"\n"
            "\"C-3\",\"2.jpg\",\"upload_failed\",\"the service answered HTTP 500 to the upload "
            "to /api/v2/products/102/\"\n");
}

// Header lines past libcurl's limit and interim answers without end are
// answers that cannot be used: that row fails, nothing is asked again, and
// the run goes on.
TEST(HostileService, AnswersWithoutEndToTheirHeadFailTheirRowOnly) {
  SandboxRun run;
  // A-1 and E-5 get ordinary answers. E-5 comes last, so its upload shows that the run outlived
  // all three bad answers.
  run.add_rows({"A-1", "B-2", "C-3", "D-4", "E-5"});
  // 400 KiB is well past the 256 KiB limit named in the expected message.
  run.service().script_lookup("B-2", sandbox::Script().header_lines(400 * 1024));
  run.service().script_lookup("C-3", sandbox::Script().endless_interim_answers());
  // 103 is D-4's product, so here the lookup passes and the upload meets the bad answer. Interim
  // answers add up against the same header limit, which is why the message expected for D-4 also
  // speaks of header lines.
  run.service().script_upload("103", sandbox::Script().endless_interim_answers());

  const auto result = run.run({"--verbose"});
  EXPECT_EQ(result.status, 4) << result.out;
  const std::string at = "the answer of the service at " + run.service().url() + " to ";
  EXPECT_THAT(result.out, HasSubstr(" " + at +
                                    "GET /api/v2/products/ could not be used: its "
                                    "header lines are larger than 256 KiB\n"));
  EXPECT_THAT(result.out, HasSubstr("Skipping SKU B-2\n"));
  EXPECT_THAT(result.out, HasSubstr("Skipping SKU C-3\n"));
  EXPECT_THAT(result.out, HasSubstr("Could not upload image 3.jpg for SKU D-4: " + at +
                                    "PATCH /api/v2/products/103/ could not be used: its header "
                                    "lines are larger than 256 KiB\n"));
  EXPECT_THAT(result.out, HasSubstr("2 Images where uploaded on the system.\n"
                                    "2 Images where skipped because the SKU could not be "
                                    "retrieved.\n"
                                    "1 Images could not be uploaded.\n"));
  EXPECT_THAT(result.out, ::testing::Not(HasSubstr("Retrying")));
  EXPECT_THAT(result.out, ::testing::Not(HasSubstr("could not be reached")));
  // Each of those requests reached the service once.
  std::map<std::string, int> asked;
  // A target that was never requested reads as 0 from the map, so the checks for 1 catch a missing
  // request as well as a repeated one.
  for (const auto& request : run.service().requests()) ++asked[request.target];
  EXPECT_EQ(asked["/api/v2/products/?sku__exact=B-2"], 1);
  EXPECT_EQ(asked["/api/v2/products/?sku__exact=C-3"], 1);
  EXPECT_EQ(asked["/api/v2/products/103/"], 1);
  EXPECT_EQ(run.logged_skus(), (std::vector<std::string>{"A-1", "E-5"}));
}

TEST(HostileService, UploadsAnswered201Or204AreAcknowledged) {
  SandboxRun run;
  run.add_rows(SKUS);
  run.service().script_upload("101", sandbox::Script().succeed_with(204));
  run.service().script_upload("102", sandbox::Script().succeed_with(201));

  const auto result = run.run();
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_THAT(result.out, HasSubstr("3 Images where uploaded on the system.\n"));
  std::vector<int> statuses;
  for (const auto& request : run.service().requests()) {
    if (request.method == "PATCH") statuses.push_back(request.status);
  }
  // A-1 has no script and gets the usual 200. The list follows the order of the rows, so 204
  // belongs to B-2 (101) and 201 to C-3 (102).
  EXPECT_THAT(statuses, ElementsAre(200, 204, 201));
  EXPECT_EQ(run.logged_skus(), SKUS);
}

TEST(HostileService, AnAnswerPastItsCapFailsItsRequestAsTheServicesFault) {
  SandboxRun run;
  run.add_rows(SKUS);
  run.service().script_upload("101", sandbox::Script().endless_body());
  const auto result = run.run();
  // The failed upload is a failed row.
  EXPECT_EQ(result.status, 4) << result.out;
  EXPECT_THAT(result.out, HasSubstr("Could not upload image 1.jpg for SKU B-2: the answer of the "
                                    "service at " +
                                    run.service().url() +
                                    " to PATCH /api/v2/products/101/ could not be used: it is "
                                    "larger than 64 KiB\n"));
  EXPECT_THAT(result.out, HasSubstr("1 Images could not be uploaded.\n"));
  // Stored, but never acknowledged whole: not recorded, and sent once.
  EXPECT_EQ(run.logged_skus(), (std::vector<std::string>{"A-1", "C-3"}));
  // uploaded_skus() goes by what the service stored, so B-2 appears here although the log leaves
  // it out. A repeated upload would add a second B-2.
  EXPECT_EQ(run.uploaded_skus(), SKUS);

  // The same endless answer at the sign-in needs a run of its own: without a session no row can be
  // tried, so the run stops with status 3 instead of counting a failed row.
  SandboxRun sign_in;
  sign_in.add_rows(SKUS);
  sign_in.service().add_user(USER, PASSWORD);
  sign_in.service().script_path("/api/v2/auth/login/", sandbox::Script().endless_body());
  const auto refused = run_process(password_command(sign_in), "", sign_in.dir().path());
  EXPECT_EQ(refused.status, 3) << refused.out;
  EXPECT_THAT(refused.out, HasSubstr("Could not sign in to " + sign_in.service().url() +
                                     ": the service refused the sign-in of ann@example.com: "));
  EXPECT_THAT(refused.out, HasSubstr("could not be used: it is larger than 64 KiB\n"));
  EXPECT_EQ(sign_in.sign_in_count(), 1u);
}

TEST(HostileService, APlainHttpServerNamedWithoutItsSchemeGetsAHint) {
  SandboxRun run;
  run.add_rows(SKUS);
  const std::string address = run.service().url().substr(std::string("http://").size());
  auto command = run.command();
  // Index 3 has to be the value that follows --server in the command line. If the order of the
  // arguments in run.command() changes, this index must change with it.
  command.at(3) = address;
  const auto result = run_process(command, "", run.dir().path());
  EXPECT_EQ(result.status, 3) << result.out;
  EXPECT_TRUE(result.out.ends_with(
      " (if the server speaks plain HTTP, give it as --server http://" + address + ")\n"))
      << result.out;

  // The scheme counts in any case.
  command.at(3) = "HTTP://" + address;
  const auto capitals = run_process(command, "", run.dir().path());
  EXPECT_EQ(capitals.status, 0) << capitals.out;
  EXPECT_EQ(run.logged_skus(), SKUS);
}

TEST(HostileService, APrivateAuthorityIsTrustedWithCacert) {
  // Declared before the run, so the directory with the certificate and key is removed only after
  // the service that uses them is gone.
  TempDir certificates;
  write_certificate_of_private_authority(certificates / "ca.pem", certificates / "cert.pem",
                                         certificates / "key.pem");
  sandbox::SandboxOptions options;
  options.tls_certificate = certificates / "cert.pem";
  options.tls_private_key = certificates / "key.pem";
  // The options go in at construction, so both paths have to be set, and their files written,
  // before this line.
  SandboxRun run(options);
  run.add_rows(SKUS);
  const std::string ca = (certificates / "ca.pem").string();

  // First without the option: this refusal shows that the certificate is not accepted by default,
  // so the success below is due to --cacert.
  const auto refused = run.run();
  EXPECT_EQ(refused.status, 3) << refused.out;
  EXPECT_THAT(refused.out, HasSubstr("certificate"));

  const auto trusted = run.run({"--cacert", ca});
  EXPECT_EQ(trusted.status, 0) << trusted.out;
  EXPECT_THAT(trusted.out, HasSubstr("\tVerbose Logging      False\n"
                                     "\tCA Certificates      " +
                                     ca + "\n"));
  EXPECT_EQ(run.logged_skus(), SKUS);
}

}  // namespace
}  // namespace orvelle::test_support
