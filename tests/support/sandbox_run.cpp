/*
 * Sets up a folder and an in-process sandbox service that belong together, runs the command
 * against them, and reads back what happened from both sides. The position of a SKU in skus_ ties
 * the parts together: it names the image file and sets the product id, and skus_of() uses it to
 * turn request paths back into SKUs. Rows are added before a run; the log and the request counts
 * are read afterwards. The request queries cover everything the service has recorded, so several
 * runs on one object add up.
 */
#include "support/sandbox_run.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>

namespace orvelle::test_support {

sandbox::Script answer(int status, std::string body) {
  sandbox::Script script;
  script.status = status;
  // An empty body leaves the default of Script in place, so this helper cannot ask for an
  // explicitly empty answer.
  if (!body.empty()) script.body = std::move(body);
  return script;
}

sandbox::Script delayed(std::chrono::milliseconds delay) {
  sandbox::Script script;
  script.delay = delay;
  return script;
}

sandbox::Script dropped(int connections) {
  sandbox::Script script;
  script.dropped_connections = connections;
  return script;
}

SandboxRun::SandboxRun(sandbox::SandboxOptions options) : service_(std::move(options)) {
  service_.add_token(TOKEN);
  service_.start();
}

void SandboxRun::add_rows(const std::vector<std::string>& skus) {
  std::string csv = "sku,image\n";
  for (const auto& sku : skus) {
    // The index counts on over several calls, so image names and ids stay distinct: the third SKU
    // gets 2.jpg and id 102. The file products.csv is written anew by each call, with the rows of
    // that call only.
    const std::size_t index = skus_.size();
    skus_.push_back(sku);
    const std::string image = std::to_string(index) + ".jpg";
    dir_.write(image, "image of " + sku);
    csv += sku + "," + image + "\n";
    service_.add_product({sku, nlohmann::json(100 + index), nlohmann::json::object()});
  }
  dir_.write("products.csv", csv);
}

std::vector<std::string> SandboxRun::command(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{orvelle_binary(), "products.csv", "--server",
                                service_.url(),   "--token",      TOKEN};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

ProcessResult SandboxRun::run(const std::vector<std::string>& args, const std::string& stdin_text) {
  return run_process(command(args), stdin_text, dir_.path());
}

ProcessResult SandboxRun::run_interrupted_at_lookup(const std::string& sku,
                                                    const std::vector<std::string>& args) {
  // The delay must be set before the child starts, or the lookup could be answered before the
  // signal arrives.
  service_.script_lookup(sku, delayed(std::chrono::seconds(20)));
  ChildProcess child(command(args), "", dir_.path());
  const bool waiting = eventually(
      [&] {
        const auto requests = service_.requests();
        // Only the latest request is compared, so the signal goes out while this lookup is the
        // last thing the service has received.
        return !requests.empty() && requests.back().query_value("sku__exact") == sku;
      },
      std::chrono::seconds(30));
  // A failed expectation does not return, so the child is still signalled and waited for.
  EXPECT_TRUE(waiting) << "the lookup of " << sku << " was never sent";
  child.send_signal(SIGINT);
  return child.wait();
}

std::string SandboxRun::log_text() const { return TempDir::read(dir_ / "products.csv.log"); }

std::optional<std::vector<std::string>> SandboxRun::logged_skus() const {
  const auto path = dir_ / "products.csv.log";
  if (!std::filesystem::exists(path)) return std::nullopt;
  // With exceptions turned off, broken JSON becomes a discarded value, which is not an object and
  // so ends in nullopt below.
  const auto log = nlohmann::json::parse(TempDir::read(path), nullptr, false);
  if (!log.is_object() || !log.contains("posted_skus") || !log["posted_skus"].is_array()) {
    return std::nullopt;
  }
  std::vector<std::string> skus;
  for (const auto& sku : log["posted_skus"]) {
    if (!sku.is_string()) return std::nullopt;
    skus.push_back(sku.get<std::string>());
  }
  return skus;
}

std::vector<std::string> SandboxRun::uploaded_skus() const { return skus_of(false); }

std::vector<std::string> SandboxRun::acknowledged_skus() const { return skus_of(true); }

std::size_t SandboxRun::lookup_count() const {
  std::size_t count = 0;
  for (const auto& request : service_.requests()) {
    // A lookup goes to the collection path itself, with the SKU in the query; paths with a product
    // id are not counted.
    if (request.method == "GET" && request.path == "/api/v2/products/") ++count;
  }
  return count;
}

std::size_t SandboxRun::sign_in_count() const {
  std::size_t count = 0;
  for (const auto& request : service_.requests()) {
    if (request.path == "/api/v2/auth/login/") ++count;
  }
  return count;
}

// Keeps the order of the requests and their repeats: a SKU whose PATCH was sent twice is listed
// twice. A PATCH to an id that add_rows() did not hand out is left out.
std::vector<std::string> SandboxRun::skus_of(bool acknowledged_only) const {
  std::vector<std::string> skus;
  for (const auto& request : service_.requests()) {
    if (request.method != "PATCH") continue;
    if (acknowledged_only && (request.status < 200 || request.status > 299)) continue;
    for (std::size_t i = 0; i < skus_.size(); ++i) {
      // The reverse of the id given in add_rows(): "/api/v2/products/101/" is skus_[1].
      if (request.path == "/api/v2/products/" + std::to_string(100 + i) + "/") {
        skus.push_back(skus_[i]);
      }
    }
  }
  return skus;
}

// The token line holds the first 10 characters of TOKEN as fixed text, so it must change together
// with TOKEN.
std::string SandboxRun::banner() const {
  const std::string rule = std::string(62, '=') + "\n";
  return rule +
         "Running utility with these settings\n\n"
         "\tServer               " +
         service_.url() +
         "\n"
         "\tUsername/token       tok-012345...\n"
         "\tInput File           products.csv\n"
         "\tLog File             products.csv.log\n"
         "\tVerbose Logging      False\n" +
         rule;
}

}  // namespace orvelle::test_support
