#include "sync/events_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>

#include "util/write_all.h"

namespace orvelle::sync {
namespace {

using Json = nlohmann::ordered_json;

// Values from outside (a SKU, the service's words) are UTF-8 as validation
// and the client leave them; a byte that is not becomes U+FFFD rather than
// costing the line.
std::string json_line(const Json& event) {
  std::string line = event.dump(-1, ' ', false, Json::error_handler_t::replace);
  line.push_back('\n');
  return line;
}

}  // namespace

std::string event_time_text(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                          time - std::chrono::system_clock::from_time_t(seconds))
                          .count();
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char date[32];
  char offset[8];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  std::strftime(offset, sizeof offset, "%z", &local);
  char text[64];
  // to_time_t rounds toward zero, so micros is never negative after 1970.
  std::snprintf(text, sizeof text, "%s.%06lld%.3s:%.2s", date, static_cast<long long>(micros),
                offset, offset + 3);
  return text;
}

EventsFile::EventsFile(std::string path, Now now) : path_(std::move(path)), now_(std::move(now)) {}

EventsFile::~EventsFile() {
  if (fd_ >= 0) ::close(fd_);
}

void EventsFile::fail(const std::string& reason) {
  broken_ = true;
  throw EventsError("Could not write the events file " + path_ + ": " + reason);
}

void EventsFile::start(std::string_view version,
                       const std::vector<std::pair<std::string_view, std::string>>& settings,
                       const util::OutputFileRule& rule) {
  if (std::optional<std::string> reason = rule.refusal(path_)) fail(*reason);
  // Not emptied on opening: only once the lock shows that no other run
  // holds the file. No link is followed, and a named pipe swapped in since
  // the rule looked is not waited on.
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
               0666);
  if (fd_ < 0) fail(std::strerror(errno));
  struct stat info {};
  if (::fstat(fd_, &info) != 0) fail(std::strerror(errno));
  if (!S_ISREG(info.st_mode)) fail("It is not a regular file");
  int locked;
  while ((locked = ::flock(fd_, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (locked != 0) fail(errno == EWOULDBLOCK ? "Another run is using it" : std::strerror(errno));
  if (::ftruncate(fd_, 0) != 0) fail(std::strerror(errno));
  identity_ = util::identity_of(info);
  started_ = std::chrono::steady_clock::now();

  Json shown = Json::object();
  for (const auto& [key, value] : settings) shown[std::string(key)] = value;
  write_line(json_line({{"event", "start"},
                        {"time", event_time_text(now_())},
                        {"version", version},
                        {"settings", std::move(shown)}}));
}

void EventsFile::row(const RowEvent& event) {
  ++counts_[static_cast<std::size_t>(event.outcome)];
  Json line = {{"event", "row"},       {"time", event_time_text(now_())},
               {"row", event.number},  {"sku", event.sku},
               {"image", event.image}, {"outcome", outcome_name(event.outcome)}};
  if (!event.product_id.empty()) line["product_id"] = event.product_id;
  line["bytes_sent"] = event.bytes_sent;
  line["seconds"] = event.seconds;
  line["tries"] = event.tries;
  if (!event.detail.empty()) line["detail"] = event.detail;
  write_line(json_line(line));
}

void EventsFile::rows_to_handle(std::size_t pending, std::size_t already_logged) {
  pending_ = pending;
  already_logged_ = already_logged;
}

void EventsFile::end(int exit_status, std::string_view ended, std::string_view message) noexcept {
  if (fd_ < 0 || broken_) return;
  try {
    std::size_t finished = 0;
    Json counts = Json::object();
    for (std::size_t i = 0; i < OUTCOMES; ++i) {
      const auto outcome = static_cast<Outcome>(i);
      if (outcome != Outcome::not_reached && outcome != Outcome::invalid) finished += counts_[i];
    }
    for (std::size_t i = 0; i < OUTCOMES; ++i) {
      const auto outcome = static_cast<Outcome>(i);
      const std::size_t count = outcome == Outcome::not_reached
                                    ? (pending_ > finished ? pending_ - finished : 0)
                                    : counts_[i];
      counts[std::string(outcome_name(outcome))] = count;
    }
    counts["already_logged"] = already_logged_;
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - started_;
    Json line = {{"event", "end"},
                 {"time", event_time_text(now_())},
                 {"seconds", seconds.count()},
                 {"counts", std::move(counts)},
                 {"ended", ended},
                 {"exit_status", exit_status}};
    if (!message.empty()) line["message"] = message;
    write_line(json_line(line));
    ::fdatasync(fd_);
  } catch (...) {
    // Nothing more can be said of the run here; its status stands.
  }
}

void EventsFile::write_line(std::string line) {
  if (broken_) fail("an earlier write failed");
  // One write for the whole line: O_APPEND puts it at the end in one
  // piece, and a reader never sees half of it unless the disk is full.
  if (!util::write_all(fd_, line)) fail(std::strerror(errno));
}

}  // namespace orvelle::sync
