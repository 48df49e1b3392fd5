/*
 * Prepares a folder of image files with different properties, runs the command on a CSV file
 * there, and returns its output without banner and time stamps. A run either goes to its end
 * through run() and run_file(), or is only followed until the trace says that uploading starts.
 * The server address is fixed and no sandbox is started here.
 */
#include "support/validation_run.h"

#include <filesystem>

#include "support/process.h"
#include "support/run_output.h"

namespace orvelle::test_support {

namespace fs = std::filesystem;

void ValidationRun::SetUp() {
  dir.write("a.jpg", "jpeg");
  dir.write("img/a.jpg", "jpeg");
  dir.write("empty.jpg", "");
  // Sparse files: the size is what counts, not the bytes.
  fs::resize_file(dir.write("exact.jpg", ""), 10485760);
  // One byte more than exact.jpg, which has 10 * 1024 * 1024 bytes.
  fs::resize_file(dir.write("big.jpg", ""), 10485761);
  fs::create_directory(dir / "sub");
  // A relative target is resolved from the link's own folder, so the links stay valid wherever the
  // temporary folder lies.
  fs::create_symlink("a.jpg", dir / "link.jpg");
  fs::create_symlink("big.jpg", dir / "big-link.jpg");
  // Its target is never created; making a symlink does not require one.
  fs::create_symlink("nowhere.jpg", dir / "dangling.jpg");
}

std::vector<std::string> ValidationRun::command(const std::string& csv_name,
                                                const std::vector<std::string>& options) const {
  std::vector<std::string> argv = {orvelle_binary(),    csv_name, "--token", "t", "--server",
                                   "http://127.0.0.1:9"};
  argv.insert(argv.end(), options.begin(), options.end());
  return argv;
}

Outcome ValidationRun::run(const std::string& csv_name, const std::string& content,
                           const std::vector<std::string>& options) {
  dir.write(csv_name, content);
  return run_file(csv_name, options);
}

// Expects the CSV file to be dealt with by the caller, which allows runs on a missing file or on
// one left by an earlier run.
Outcome ValidationRun::run_file(const std::string& csv_name,
                                const std::vector<std::string>& options,
                                const std::string& stdin_text) {
  const ProcessResult result = run_process(command(csv_name, options), stdin_text, dir.path());
  return {result.status, without_time_stamps(after_banner(result.out)), result.err};
}

std::string ValidationRun::run_until_upload(const std::string& csv_name, const std::string& content,
                                            const std::vector<std::string>& options) {
  dir.write(csv_name, content);
  std::vector<std::string> with_trace = options;
  with_trace.push_back("--verbose");
  ChildProcess child(command(csv_name, with_trace), "", dir.path());
  const std::string marker = "Starting to process CSV for uploading\n";
  std::string seen;
  const bool reached = child.wait_for(
      [&](const std::string& out, const std::string&) {
        const std::size_t at = out.find(marker);
        if (at == std::string::npos) return false;
        // Output may arrive in larger pieces, so whatever follows the marker is cut off to give
        // the same text each time.
        seen = out.substr(0, at + marker.size());
        return true;
      },
      std::chrono::seconds(30));
  // Without the marker the whole output is returned, so a comparison shows what the run printed
  // instead.
  if (!reached) seen = child.wait().out;
  return without_time_stamps(after_banner(seen));
}

// Numbers start at 1 and all rows share a.jpg from SetUp(); a count of 0 gives the header alone.
std::string csv_with_rows(std::size_t count) {
  std::string csv = "sku,image\n";
  for (std::size_t i = 1; i <= count; ++i) csv += "SKU-" + std::to_string(i) + ",a.jpg\n";
  return csv;
}

}  // namespace orvelle::test_support
