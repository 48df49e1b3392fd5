#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "input/input_file.h"
#include "input/row_digest.h"
#include "service/kv_server.h"
#include "sync/left_out_rows.h"
#include "sync/run_choices.h"

namespace orvelle::input {
class CsvReader;
class PendingRows;
}  // namespace orvelle::input
namespace orvelle::progress {
class LogData;
class ProgressLog;
}  // namespace orvelle::progress

// The one object that carries a run: it validates the input, signs in, and
// uploads the image of every product not yet in the progress log. "sync" is
// the run, which brings the service's images in line with the files; it
// never means writing to the disk, which is "flush to disk".
namespace orvelle::sync {

class ReportFile;
class RowOutcomes;

class ImageProcessor {
 public:
  // Arguments in the order of the command line's values (the password
  // before the user). settings tunes the service client; tests shorten its
  // waits. choices: the report, the dry run, the answer given ahead.
  ImageProcessor(input::InputFile& file, std::optional<std::string> logfile,
                 std::string_view server, std::optional<std::string> password,
                 std::optional<std::string> user, std::optional<std::string> token, bool verbose,
                 std::string prefix, service::ClientSettings settings = {},
                 RunChoices choices = {});
  ~ImageProcessor();
  ImageProcessor(const ImageProcessor&) = delete;
  ImageProcessor& operator=(const ImageProcessor&) = delete;

  // Writes "<time of day> msg" to standard output when verbose: a line of
  // the trace ("verbose log"; the progress log is another thing).
  void vlog(std::string_view msg) const;
  // Checks the whole input before anything is sent. Reports the first fault
  // that stops the run and ends it with exit_status::fault; a dry run lists
  // the faults of every row first. A run that keeps going lists them too,
  // then goes on without those rows. Leaves the input at its start and
  // reader set up with the header.
  void validate();
  // Signs in, prepares the progress log and uploads every pending image (a
  // dry run only looks them up), then writes the report. The password is
  // wiped from memory as soon as no sign-in can need it: a refused sign-in,
  // a token, or the end of the run. Throws console::RunEnd or
  // console::Aborted when the run ends early, and
  // RunEnd{exit_status::rows_failed} after the summary when rows failed.
  void process();
  // Signs in with the token when one is set ("uat": the UAT token),
  // otherwise with user and password ("login"). A refused or failed sign-in ends the run with
  // exit_status::service.
  void _login_or_uat(const std::optional<std::string>& token_value,
                     const std::optional<std::string>& user_value,
                     const std::optional<std::string>& password_value);

  // Where the progress log lives.
  const std::string& log_path() const { return logfile; }
  // Whether the password is still kept: while a new sign-in may need it.
  bool keeps_password() const { return password.has_value(); }

 private:
  // Looks up and uploads every row not in logged, recording each upload in
  // log, then prints the summary and writes the report. Without a log (a
  // dry run) it looks up only.
  void upload_pending_rows(const progress::LogData& logged, progress::ProgressLog* log);
  // Creates the report's temporary file, when a report is asked for; ends
  // the run when it cannot be written.
  void open_report();
  // Writes the report, when one is asked for, and tells where it is.
  void write_report(const input::PendingRows& rows, const RowOutcomes& outcomes);
  // The same while the run ends early: a failure is reported, not thrown.
  void write_report_on_the_way_out(const input::PendingRows& rows, const RowOutcomes& outcomes);
  // Called whenever the client polls for a cancel while it waits for the
  // service: a record waiting for its flush to disk is flushed then, rather
  // than after an answer that may be slow to come. Returns true, which
  // stops the request, when that flush fails; log_failure then says why.
  bool flush_log_while_waiting();

  // The log that flush_log_while_waiting flushes, while the upload loop runs.
  progress::ProgressLog* log_to_flush = nullptr;
  // Why a flush while waiting failed.
  std::optional<std::string> log_failure;

  input::InputFile& file;
  std::unique_ptr<input::CsvReader> reader;
  // The rows as validation read them.
  input::RowDigest checked_rows;
  // The faulty rows that a run that keeps going leaves out.
  LeftOutRows left_out;
  std::optional<std::string> token;
  std::optional<std::string> user;
  std::optional<std::string> password;
  bool verbose;
  std::string prefix;
  std::unique_ptr<service::KvServer> server;
  std::string logfile;
  RunChoices choices;
  std::unique_ptr<ReportFile> report;
};

}  // namespace orvelle::sync
