#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_output.h"
#include "support/sandbox_run.h"
#include "support/validation_run.h"
#include "util/utf8.h"

// Texts from the input and the service as the terminal shows them: control
// characters escaped, long values shortened. The log and the requests keep
// the real text.
namespace orvelle::test_support {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The three UTF-8 bytes of U+2026, the single character "…".
const std::string ELLIPSIS = "\xE2\x80\xA6";

// Where text holds something a terminal could take for a control: a C0
// character but the line break and the tab of our own lines, DEL, a C1
// character, a byte that is not UTF-8, or an invisible character that
// reorders or hides the text around it. Empty when there is none.
std::string first_control(const std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    const util::DecodedCharacter c = util::decode_utf8(text, at);
    const bool not_utf8 = c.code == util::REPLACEMENT_CHARACTER && c.length == 1;
    const bool format = (c.code >= 0x200B && c.code <= 0x200F) ||
                        (c.code >= 0x202A && c.code <= 0x202E) ||
                        (c.code >= 0x2066 && c.code <= 0x2069) || c.code == 0xFEFF;
    if (not_utf8 || format || (c.code < 0x20 && c.code != '\n' && c.code != '\t') ||
        (c.code >= 0x7F && c.code <= 0x9F)) {
      return "character " + std::to_string(c.code) + " at byte " + std::to_string(at) + " of " +
             text;
    }
    at += c.length;
  }
  return "";
}

// Shown raw, "R-\u202e1-A" reads as "R-A-1"; the image name and the id
// hide characters of their own.
const std::string REVERSED_SKU =
    "R-\xE2\x80\xAE"
    "1-A";
const std::string ISOLATED_IMAGE =
    "\xE2\x81\xA6"
    "r.jpg\xE2\x81\xA9";
const std::string HIDDEN_ID =
    "1\xE2\x80\x8B"
    "04\xEF\xBB\xBF";

// Collects the SKUs of the lookups in the order the service received them. Other methods, and GET
// requests without a sku__exact parameter, are passed over.
std::vector<std::string> looked_up_skus(const sandbox::SandboxServer& service) {
  std::vector<std::string> skus;
  for (const auto& request : service.requests()) {
    if (request.method != "GET") continue;
    if (const auto sku = request.query_value("sku__exact")) skus.push_back(*sku);
  }
  return skus;
}

TEST(Display, ControlCharactersFromTheInputAndTheServiceAreShownEscaped) {
  const std::string cleared = "E\x1b[2J";
  const std::string c1 =
      "C1\xC2\x9B"
      "31m";
  const std::string forged = "N\n12:00:00 Uploaded image x.jpg for SKU N";
  const std::string bold_image = "img\x1b[1m.jpg";

  SandboxRun run;
  for (const std::string image : {"0.jpg", "1.jpg", "2.jpg"}) run.dir().write(image, "image");
  run.dir().write(bold_image, "image");
  run.dir().write(ISOLATED_IMAGE, "image");
  run.dir().write("products.csv", "sku,image\n" + cleared + ",0.jpg\n" + c1 + ",1.jpg\n\"" +
                                      forged + "\",2.jpg\nI-4," + bold_image + "\n" + REVERSED_SKU +
                                      "," + ISOLATED_IMAGE + "\n");
  run.service().add_product({cleared, nlohmann::json("7\x1b]0;owned\x07"), {}});
  run.service().add_product({forged, nlohmann::json(102), {}});
  run.service().add_product({"I-4", nlohmann::json(103), {}});
  run.service().add_product({REVERSED_SKU, nlohmann::json(HIDDEN_ID), {}});
  run.service().script_lookup(forged, answer(500));

  const auto result = run.run({"--verbose"});
  // The lookup answered 500 is a failed row.
  EXPECT_EQ(result.status, 4) << result.out << result.err;
  EXPECT_EQ(first_control(result.out), "");
  EXPECT_EQ(first_control(result.err), "");
  const std::string trace = without_time_stamps(after_banner(result.out));
  EXPECT_THAT(trace, HasSubstr("Retrieving product ID for SKU E\\x1b[2J\n"
                               "Retrieved product ID was 7\\x1b]0;owned\\x07\n"
                               "Syncing image 0.jpg for product E\\x1b[2J\n"
                               "Uploaded image 0.jpg for SKU E\\x1b[2J\n"
                               "Retrieving product ID for SKU C1\\u009b31m\n"
                               "Could not find product with SKU C1\\u009b31m\n"));
  const std::string shown_forged = "N\\n12:00:00 Uploaded image x.jpg for SKU N";
  EXPECT_THAT(trace, HasSubstr("Retrieving product ID for SKU " + shown_forged + "\n" +
                               "The lookup of SKU " + shown_forged +
                               " was answered with HTTP 500\n"
                               "Something went wrong while retrieving product ID for SKU " +
                               shown_forged + "\nSkipping SKU " + shown_forged + "\n"));
  EXPECT_THAT(trace, HasSubstr("Syncing image img\\x1b[1m.jpg for product I-4\n"
                               "Uploaded image img\\x1b[1m.jpg for SKU I-4\n"));
  EXPECT_THAT(trace, HasSubstr("Retrieving product ID for SKU R-\\u202e1-A\n"
                               "Retrieved product ID was 1\\u200b04\\ufeff\n"
                               "Syncing image \\u2066r.jpg\\u2069 for product R-\\u202e1-A\n"
                               "Uploaded image \\u2066r.jpg\\u2069 for SKU R-\\u202e1-A\n"));

  // The service and the log get the real text.
  EXPECT_THAT(looked_up_skus(run.service()), ElementsAre(cleared, c1, forged, "I-4", REVERSED_SKU));
  EXPECT_EQ(run.logged_skus(), (std::vector<std::string>{cleared, "I-4", REVERSED_SKU}));
  EXPECT_TRUE(run.service().image("7\x1b]0;owned\x07").has_value());
  const auto stored = run.service().image("103");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->file_name, bold_image);
  const auto hidden = run.service().image(HIDDEN_ID);
  ASSERT_TRUE(hidden.has_value());
  EXPECT_EQ(hidden->file_name, ISOLATED_IMAGE);
}

// The lines of a dry run, of a report and of an interrupt quote SKUs and
// paths escaped too; the report file itself holds the real values.
TEST(Display, DryRunReportAndResumeLinesShowControlCharactersEscaped) {
  const std::string cleared = "E\x1b[2J";
  const std::string blinking = "N\x1b[5m";
  const std::string bold_image = "img\x1b[1m.jpg";
  const std::string report = "rep\x1b[2J.csv";
  {
    SCOPED_TRACE("dry run with a report");
    SandboxRun run;
    run.dir().write(bold_image, "image");
    run.dir().write("1.jpg", "image");
    run.dir().write(ISOLATED_IMAGE, "image");
    run.dir().write("products.csv", "sku,image\n" + cleared + "," + bold_image + "\n" + blinking +
                                        ",1.jpg\n" + REVERSED_SKU + "," + ISOLATED_IMAGE + "\n");
    run.service().add_product({cleared, nlohmann::json(101), {}});

    const auto result = run.run({"--dry-run", "--report", report});
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(first_control(result.out), "");
    EXPECT_EQ(first_control(result.err), "");
    EXPECT_THAT(result.out, HasSubstr("\nWould upload image img\\x1b[1m.jpg for SKU E\\x1b[2J\n"
                                      "Could not find product with SKU N\\x1b[5m\n"
                                      "Could not find product with SKU R-\\u202e1-A\n"));
    EXPECT_THAT(result.out, HasSubstr("\nThe report rep\\x1b[2J.csv holds 2 rows.\n"));
    EXPECT_EQ(TempDir::read(run.dir() / report),
              "sku,image,outcome,detail\n\"" + blinking +
                  "\",\"1.jpg\",\"not_found\",\"the service has no product with this SKU\"\n\"" +
                  REVERSED_SKU + "\",\"" + ISOLATED_IMAGE +
                  "\",\"not_found\",\"the service has no product with this SKU\"\n");
  }
  {
    SCOPED_TRACE("interrupted with a log of its own name");
    SandboxRun run;
    run.add_rows({"A-1", "B-2"});
    const auto result = run.run_interrupted_at_lookup("B-2", {"--logfile", "log\x1b[2J.json"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "1 upload is recorded in log\\x1b[2J.json; run again and answer \"r\" to resume.\n"
              "Aborted!\n");
    EXPECT_EQ(first_control(result.out), "");
  }
}

TEST_F(ValidationRun, ShowsControlCharactersOfTheInputEscaped) {
  struct Case {
    const char* name;
    std::string csv;
    std::string messages;
  };
  // The second case also holds a tab. It is shown as \t, although first_control would let a raw
  // tab pass.
  const Case cases[] = {
      {"duplicate SKU", "sku,image\n\"D\x1b[2J\",a.jpg\n\"D\x1b[2J\",a.jpg\n",
       "Invalid row 2. SKU D\\x1b[2J is a duplicate.\n"},
      {"missing image", "sku,image\nA,\"no\x1b[5m\tpe.jpg\"\n",
       "Image file does not exist: 'no\\x1b[5m\\tpe.jpg'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = run("in.csv", c.csv);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, c.messages);
  }

  dir.write("bad\x1b[2J\r.txt", "sku,image\n");
  // Run directly rather than through run(), whose output holds the messages without the banner,
  // because the file name has to be checked in the banner's lines too.
  const auto refused = run_process(command("bad\x1b[2J\r.txt", {}), "", dir.path());
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.out, HasSubstr("\tInput File           bad\\x1b[2J\\r.txt\n"));
  EXPECT_THAT(refused.out, HasSubstr("\tLog File             bad\\x1b[2J\\r.txt.log\n"));
  EXPECT_THAT(refused.out, HasSubstr("\nbad\\x1b[2J\\r.txt is not a valid *.csv file.\n"));
  EXPECT_EQ(first_control(refused.out), "");

  // An unknown option is quoted in the usage error, which goes to standard error.
  const auto usage = run_process(command("in.csv", {"--colour\x1b[2J"}), "", dir.path());
  EXPECT_EQ(usage.status, 2);
  EXPECT_THAT(usage.err, HasSubstr("--colour\\x1b[2J"));
  EXPECT_EQ(first_control(usage.err), "");
}

// A value of 100 KB is shown as its first 200 characters and its size,
// in each message and trace that quotes it, never whole.
TEST(Display, LongValuesAreShortenedInEveryMessageAndTrace) {
  const std::string long_sku(100'000, 'S');
  const std::string shown_sku = std::string(200, 'S') + ELLIPSIS + "(100000 bytes)";
  std::string folders;
  // The numbers 10 to 34 have two digits, so each folder takes 10 bytes: 25 * 10 plus the 9 of
  // "chair.jpg" makes 259. Many short names are used because a single file name of that length
  // would exceed the usual limit of 255 bytes.
  for (int i = 0; i < 25; ++i) folders += "folder-" + std::to_string(10 + i) + "/";
  const std::string long_image = folders + "chair.jpg";  // 259 bytes

  SandboxRun run;
  run.add_rows({"A-1"});
  std::filesystem::create_directories(run.dir() / "p" / folders);
  run.dir().write("p/" + long_image, "image");
  // Replaces the products.csv of add_rows, so that the long SKU comes first and A-1 shows that the
  // run goes on after it.
  run.dir().write("products.csv",
                  "sku,image\n" + long_sku + ",0.jpg\nA-1,0.jpg\nL-2," + long_image + "\n");
  run.service().add_product({"L-2", nlohmann::json(102), {}});
  run.service().script_lookup(long_sku, answer(414));
  // With --prefix p/ the image of A-1 is looked for here and not beside the csv.
  run.dir().write("p/0.jpg", "image");

  const auto result = run.run({"--verbose", "--prefix", "p/"});
  // The lookup answered 414 is a failed row.
  EXPECT_EQ(result.status, 4) << result.err;
  // One unshortened copy of the SKU would already exceed this bound.
  EXPECT_LT(result.out.size(), 8'000u);
  const std::string trace = without_time_stamps(after_banner(result.out));
  EXPECT_THAT(trace, HasSubstr("Retrieving product ID for SKU " + shown_sku + "\n" +
                               "The lookup of SKU " + shown_sku + " was answered with HTTP 414\n" +
                               "Something went wrong while retrieving product ID for SKU " +
                               shown_sku + "\nSkipping SKU " + shown_sku + "\n"));
  // The first line quotes the path from the csv, the second the path with its prefix. The "p/"
  // counts towards the 200 characters, which leaves 198 of the path and raises the size to 261
  // bytes.
  EXPECT_THAT(trace, HasSubstr("Syncing image " + long_image.substr(0, 200) + ELLIPSIS +
                               "(259 bytes) for product L-2\n"
                               "Uploaded image p/" +
                               long_image.substr(0, 198) + ELLIPSIS + "(261 bytes) for SKU L-2\n"));
  EXPECT_EQ(run.logged_skus(), (std::vector<std::string>{"A-1", "L-2"}));
  const auto stored = run.service().image("102");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->file_name, long_image);
}

TEST_F(ValidationRun, ShortensLongValuesOfTheInput) {
  const std::string long_sku(5'000, 'D');
  const std::string long_image(300, 'i');
  struct Case {
    const char* name;
    std::string csv;
    std::string messages;
  };
  // The last case pins the limit: 200 characters are shown whole, with no ellipsis and no size.
  // The 300-byte name is longer than common file systems accept, yet it gets the same message as a
  // missing file.
  const Case cases[] = {
      {"duplicate SKU", "sku,image\n" + long_sku + ",a.jpg\n" + long_sku + ",a.jpg\n",
       "Invalid row 2. SKU " + std::string(200, 'D') + ELLIPSIS + "(5000 bytes) is a duplicate.\n"},
      {"missing image", "sku,image\nA," + long_image + "\n",
       "Image file does not exist: '" + std::string(200, 'i') + ELLIPSIS + "(300 bytes)'\n"},
      {"exactly 200 characters", "sku,image\nA," + std::string(200, 'i') + "\n",
       "Image file does not exist: '" + std::string(200, 'i') + "'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = run("in.csv", c.csv);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, c.messages);
  }
}

}  // namespace
}  // namespace orvelle::test_support
