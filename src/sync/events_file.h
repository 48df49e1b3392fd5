#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sync/row_outcomes.h"
#include "util/file_identity.h"
#include "util/output_file_rule.h"

// The events file of --events: one JSON object a line, written as the run
// goes. First a "start" event (the version and the settings as the banner
// shows them), then one "row" event for every row the run handles, as the
// row ends, and last an "end" event with the counts of every outcome, how
// the run ended and its exit status. Each line goes out in one write, so
// that a run killed at any moment leaves whole lines, and a reader
// following the file sees each row as it ends. Secrets never reach it.
namespace orvelle::sync {

// The events file cannot be written. what() names the path and the reason.
class EventsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a row event tells, besides its time.
struct RowEvent {
  std::size_t number = 0;  // as the messages count rows
  std::string_view sku;
  std::string_view image;
  Outcome outcome = Outcome::not_reached;
  std::string_view product_id;  // empty when the lookup found none
  std::uint64_t bytes_sent = 0;
  double seconds = 0;
  std::size_t tries = 0;
  std::string_view detail;  // why the row was not uploaded
};

class EventsFile {
 public:
  using Now = std::function<std::chrono::system_clock::time_point()>;

  // Nothing is opened yet. now: the clock of the events' times.
  explicit EventsFile(std::string path, Now now = std::chrono::system_clock::now);
  ~EventsFile();
  EventsFile(const EventsFile&) = delete;
  EventsFile& operator=(const EventsFile&) = delete;

  const std::string& path() const { return path_; }
  // The file, once open: no image of the run may be it.
  std::optional<util::FileIdentity> identity() const { return identity_; }

  // Opens the file where rule allows (see util::OutputFileRule), holds it
  // under an exclusive lock, as a run holds its log, and empties it; then
  // writes the start event. Throws EventsError.
  void start(std::string_view version,
             const std::vector<std::pair<std::string_view, std::string>>& settings,
             const util::OutputFileRule& rule);
  // The row events: a row that ended, and a row left out as faulty (its
  // outcome invalid). Throw EventsError; after a failed write nothing more
  // is written.
  void row(const RowEvent& event);
  // The pending rows, for the count of those never reached, and the rows
  // passed over because the log lists them.
  void rows_to_handle(std::size_t pending, std::size_t already_logged);
  // The run went through its rows: the summary has been shown.
  void went_through() { went_through_ = true; }
  bool has_gone_through() const { return went_through_; }

  // Writes the end event, unless the file was never opened or a write has
  // failed, and flushes the file to disk. ended: how the run ended
  // ("completed", "stopped", "interrupted", "failed"); message: what ended
  // it, when something did. Never throws: the run's status stands.
  void end(int exit_status, std::string_view ended, std::string_view message) noexcept;

 private:
  static constexpr std::size_t OUTCOMES = static_cast<std::size_t>(Outcome::invalid) + 1;

  void write_line(std::string line);
  [[noreturn]] void fail(const std::string& reason);

  std::string path_;
  Now now_;
  int fd_ = -1;
  bool broken_ = false;
  std::optional<util::FileIdentity> identity_;
  std::chrono::steady_clock::time_point started_{};
  std::array<std::size_t, OUTCOMES> counts_{};
  std::size_t pending_ = 0;
  std::size_t already_logged_ = 0;
  bool went_through_ = false;
};

// A time as the events give it: the local time with microseconds and the
// offset from UTC, "2024-05-01T13:05:09.004200+02:00".
std::string event_time_text(std::chrono::system_clock::time_point time);

}  // namespace orvelle::sync
