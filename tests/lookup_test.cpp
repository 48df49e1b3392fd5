/*
 * Scripts the sandbox service's answers per SKU or product ID, runs the command over a small CSV,
 * and checks how each answer shows in the messages, exit status, uploads and log. A row that fails
 * does not stop the rows after it, and only uploaded rows enter the log, which is what lets a
 * resumed run pick up the rest. A dropped connection is different: it ends the run with status 3.
 * Other tests follow a SKU, ID or file name from the CSV to the request the service receives.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "support/sandbox_run.h"

// What each lookup answer makes of a row, and failed uploads.
namespace orvelle::test_support {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

const std::string RULE = std::string(71, '~') + "\n";

TEST(Lookup, EveryOutcomeHasItsMessagesAndCount) {
  struct Case {
    const char* what;
    sandbox::Script script;
    std::string messages;
    bool skipped;
    // A row not found is the service's answer; any other lookup that gives
    // no product is a failure the exit status tells of.
    int status;
  };
  const std::string went_wrong =
      "Something went wrong while retrieving product ID for SKU B-2\nSkipping SKU B-2\n";
  // Two questions separate the cases: was there a usable answer, and did it hold the product? An
  // empty list or an empty first result means not found, with status 0, even if a later result has
  // an ID. A first result without a usable ID is a failure, with status 4. The padded body is
  // 4194305 bytes, one past 4 MiB.
  const Case cases[] = {
      {"403", answer(403), "You do not have permission to edit/view products.\n", false, 4},
      {"404", answer(404), went_wrong, true, 4},
      {"500", answer(500), went_wrong, true, 4},
      {"no results", answer(200, R"({"results": []})"), "Could not find product with SKU B-2\n",
       true, 0},
      {"no results member", answer(200, "{}"), "Could not find product with SKU B-2\n", true, 0},
      {"empty first result", answer(200, R"({"results": [{}, {"id": 7}]})"),
       "Could not find product with SKU B-2\n", true, 0},
      {"no id", answer(200, R"({"results": [{"sku": "B-2"}]})"), went_wrong, true, 4},
      {"id 0", answer(200, R"({"results": [{"id": 0}]})"), went_wrong, true, 4},
      {"not JSON", answer(200, "<html>"), went_wrong, true, 4},
      {"results not an array", answer(200, R"({"results": "B-2"})"), went_wrong, true, 4},
      // A service that ignores the filter: only the SKU asked for will do.
      {"results of other SKUs", answer(200, R"({"results": [{"sku": "A-1", "id": 100}]})"),
       "Could not find product with SKU B-2\n", true, 0},
      // Answers that cannot be used are the service's fault, not a lost
      // network: the row is skipped and the run goes on.
      {"answer past 4 MiB", sandbox::Script().pad_body_to(4 * 1024 * 1024 + 1), went_wrong, true,
       4},
      {"endless answer", sandbox::Script().endless_body(), went_wrong, true, 4},
      {"header past libcurl's limit", sandbox::Script().huge_header(300 * 1024), went_wrong, true,
       4},
  };
  for (const auto& c : cases) {
    SandboxRun run;
    run.add_rows({"A-1", "B-2", "C-3"});
    run.service().script_lookup("B-2", c.script);
    const auto result = run.run();
    EXPECT_EQ(result.status, c.status) << c.what;
    std::string expected =
        run.banner() + c.messages + RULE + "2 Images where uploaded on the system.\n";
    // A 403 prints its own message and adds no skipped line, though its status is still 4.
    if (c.skipped) expected += "1 Images where skipped because the SKU could not be retrieved.\n";
    expected += RULE;
    // The whole output is compared, so an extra or missing line fails the case as well.
    EXPECT_EQ(result.out, expected) << c.what;
    // C-3 comes after the scripted row, so its upload shows that the run went on.
    EXPECT_THAT(run.uploaded_skus(), ElementsAre("A-1", "C-3")) << c.what;
    EXPECT_EQ(run.log_text(), R"({"posted_skus": ["A-1", "C-3"]})") << c.what;
  }
}

// The results here carry no sku member and are still accepted, whereas one naming another SKU is
// not. A-1 goes to 101, the first ID listed. A text ID is percent-encoded as a single path
// segment: the space becomes %20 and the slash %2F, so it cannot split the path.
TEST(Lookup, UsesTheFirstOfSeveralResultsAndTextIds) {
  SandboxRun run;
  run.add_rows({"A-1", "B-2"});
  run.service().add_product({"P-7", nlohmann::json("p 7/x")});
  run.service().script_lookup("A-1", answer(200, R"({"results": [{"id": 101}, {"id": 100}]})"));
  run.service().script_lookup("B-2", answer(200, R"({"results": [{"id": "p 7/x"}]})"));
  const auto result = run.run();
  EXPECT_EQ(result.status, 0) << result.err;
  const auto requests = run.service().requests();
  std::vector<std::string> targets;
  for (const auto& request : requests) {
    // Uploads are the PATCH requests; the lookups are left out.
    if (request.method == "PATCH") targets.push_back(request.target);
  }
  EXPECT_THAT(targets, ElementsAre("/api/v2/products/101/", "/api/v2/products/p%207%2Fx/"));
}

TEST(Lookup, AFailedUploadIsReportedAndNotRecorded) {
  SandboxRun run;
  run.add_rows({"A-1", "B-2", "C-3"});
  // Uploads are scripted by product ID, and 101 is the ID the sandbox gives B-2, the second row.
  run.service().script_upload("101", answer(500));
  const auto result = run.run();
  EXPECT_EQ(result.status, 4) << result.err;
  EXPECT_THAT(result.out, HasSubstr("Could not upload image 1.jpg for SKU B-2: "));
  EXPECT_THAT(result.out, HasSubstr("500"));
  EXPECT_TRUE(
      result.out.ends_with("2 Images where uploaded on the system.\n"
                           "1 Images could not be uploaded.\n" +
                           RULE))
      << result.out;
  // B-2 is missing although C-3 after it is present, so the log is a set of finished SKUs and not
  // a position in the CSV.
  EXPECT_EQ(run.log_text(), R"({"posted_skus": ["A-1", "C-3"]})");

  // A resumed run tries only the row that failed.
  run.service().script_upload("101", {});
  const auto resumed = run.run({}, "r\n");
  EXPECT_EQ(resumed.status, 0);
  // B-2 comes last because the resumed run appends to the entries it found; the log keeps upload
  // order, not CSV order.
  EXPECT_EQ(run.log_text(), R"({"posted_skus": ["A-1", "C-3", "B-2"]})");
}

// The SKU is made of characters that have a meaning in a URL, so the lookup finds it only if they
// are encoded. The prefix is used to open the file, data/img/a.png, while the service is sent the
// name as written in the CSV, img/a.png.
TEST(Lookup, SendsThePrefixedFileUnderItsWrittenName) {
  SandboxRun run;
  run.service().add_product({"A 1&#+%", nlohmann::json(7), nlohmann::json::object()});
  run.dir().write("data/img/a.png", "png bytes");
  run.dir().write("products.csv", "sku,image\n\"A 1&#+%\",img/a.png\n");
  const auto result = run.run({"--prefix", "data/", "--verbose"});
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_THAT(result.out, HasSubstr(" Retrieved product ID was 7\n"));
  EXPECT_THAT(result.out, HasSubstr(" Syncing image img/a.png for product A 1&#+%\n"));
  EXPECT_THAT(result.out, HasSubstr(" Uploaded image data/img/a.png for SKU A 1&#+%\n"));
  const auto image = run.service().image("7");
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->file_name, "img/a.png");
  EXPECT_EQ(image->content_type, "image/png");
  EXPECT_EQ(image->bytes, "png bytes");
}

// Files as spreadsheet programs export them: a byte-order mark, CR LF,
// quotes doubled inside quoted values, trailing empty names in the header.
TEST(Lookup, LooksUpTheSkusOfSpreadsheetExportsAsWritten) {
  // In the export, the last row has fewer fields than the header and is still accepted. In the
  // second case sku names columns one and three, and the later one wins, giving "new" and not
  // "old". The log holds the unquoted SKU, with its quotes escaped again as JSON.
  const struct {
    const char* name;
    std::string csv;
    std::vector<std::string> skus;
    std::string log;
  } cases[] = {
      {"an export",
       "\xEF\xBB\xBFsku,image,,\r\n\"12\"\" Pan\",a.jpg,,\r\n"
       "\"He said \"\"hi\"\"; ok\",b.jpg,,\r\nplain,a.jpg\r\n",
       {"12\" Pan", "He said \"hi\"; ok", "plain"},
       R"({"posted_skus": ["12\" Pan", "He said \"hi\"; ok", "plain"]})"},
      {"a repeated name takes its last position",
       "sku,image,sku\nold,a.jpg,new\n",
       {"new"},
       R"({"posted_skus": ["new"]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SandboxRun run;
    for (std::size_t i = 0; i < c.skus.size(); ++i) {
      // IDs follow the row order, 7, 8, 9, so the image check below can tell which row each upload
      // came from.
      run.service().add_product({c.skus[i], nlohmann::json(7 + i), nlohmann::json::object()});
    }
    run.dir().write("a.jpg", "a");
    run.dir().write("b.jpg", "b");
    run.dir().write("products.csv", c.csv);
    const auto result = run.run();
    EXPECT_EQ(result.status, 0) << result.out;
    std::vector<std::string> looked_up;
    for (const auto& request : run.service().requests()) {
      if (request.method == "GET" && request.path == "/api/v2/products/") {
        // A lookup sent without the filter is recorded as "?", so it shows up as a mismatch in the
        // comparison.
        looked_up.push_back(request.query_value("sku__exact").value_or("?"));
      }
    }
    EXPECT_EQ(looked_up, c.skus);
    for (std::size_t i = 0; i < c.skus.size(); ++i) {
      EXPECT_TRUE(run.service().image(std::to_string(7 + i)).has_value()) << c.skus[i];
    }
    EXPECT_EQ(run.log_text(), c.log);
  }
}

// A lost connection is not counted as a skipped row: the run stops with its own status, 3, and the
// output names the log and the "r" answer that resumes from it. A-1 was uploaded before the loss
// and must already be in the log.
TEST(Lookup, StopsWhenTheServiceIsGoneKeepingWhatWasRecorded) {
  SandboxRun run;
  run.add_rows({"A-1", "B-2"});
  run.service().script_lookup("B-2", dropped(100));
  const auto result = run.run();
  EXPECT_EQ(result.status, 3);
  EXPECT_THAT(result.out, HasSubstr("products.csv.log"));
  EXPECT_THAT(result.out, HasSubstr("\"r\""));
  EXPECT_EQ(run.log_text(), R"({"posted_skus": ["A-1"]})");
}

}  // namespace
}  // namespace orvelle::test_support
