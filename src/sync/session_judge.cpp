/*
 * Keeps, for each session number, a count of requests in flight and whether the session served,
 * and draws the verdict on a 401 from the current session and the one before it. Callers report
 * requests through sent and done and new sign-ins through renewed; refused changes nothing, so it
 * can be asked again.
 */
#include "sync/session_judge.h"

namespace orvelle::sync {

SessionJudge::SessionJudge(std::uint64_t first_session) : current_(first_session) {
  sessions_[current_];
}

void SessionJudge::sent() { ++sessions_[current_].in_flight; }

void SessionJudge::done(std::uint64_t started_with, std::uint64_t sent_with, long status) {
  // The count drops under started_with, where sent raised it, even if the last try used a newer
  // session; the zero check keeps the unsigned count from wrapping.
  if (const auto started = sessions_.find(started_with);
      started != sessions_.end() && started->second.in_flight > 0) {
    --started->second.in_flight;
  }
  // A 500 counts as served too: the session was accepted.
  if (status != 0 && status != 401) sessions_[sent_with].served = true;
}

bool SessionJudge::useless(std::uint64_t session) const {
  const auto found = sessions_.find(session);
  return found == sessions_.end() || !found->second.served;
}

bool SessionJudge::busy(std::uint64_t session) const {
  const auto found = sessions_.find(session);
  return found != sessions_.end() && found->second.in_flight > 0;
}

SessionJudge::Verdict SessionJudge::refused(std::uint64_t sent_with) const {
  if (sent_with != current_) return Verdict::send_again;
  // Without a previous session the first one is renewed, however little it served.
  if (!useless(current_) || !has_previous_ || !useless(previous_)) return Verdict::renew;
  // Both refused everything so far; an answer still to come may say that
  // one of them served.
  if (busy(current_) || busy(previous_)) return Verdict::wait;
  return Verdict::give_up;
}

void SessionJudge::renewed(std::uint64_t new_session) {
  previous_ = current_;
  has_previous_ = true;
  current_ = new_session;
  sessions_[current_];
}

}  // namespace orvelle::sync
