/*
 * Checks SessionJudge by replaying short scripted runs, each a list of events fed in order to a
 * fresh judge. Send, done and renew events change the judge's state; refused events compare its
 * verdict with the expected one. The 401 itself reaches the judge through a done event, which
 * therefore comes before the question about it.
 */
#include "sync/session_judge.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace orvelle::sync {
namespace {

using Verdict = SessionJudge::Verdict;

// One event of a run, in order: a request sent with the current session,
// one done (started with one session, its last try with another, and its
// answer's status, 0 for none), a 401 asked about, or a renewal.
struct Event {
  enum Kind { send, done, refused, renew } kind;
  std::uint64_t started_with = 0;
  // A renewal carries the new session's number here.
  std::uint64_t sent_with = 0;
  long status = 0;
  std::optional<Verdict> verdict;  // for refused
};

// These helpers fill the fields a kind does not use with zeros and no verdict, so that a case
// reads as a sequence of calls.
Event send() { return {Event::send, 0, 0, 0, std::nullopt}; }
Event done(std::uint64_t started, std::uint64_t sent, long status) {
  return {Event::done, started, sent, status, std::nullopt};
}
Event refused(std::uint64_t sent, Verdict verdict) { return {Event::refused, 0, sent, 0, verdict}; }
Event renew(std::uint64_t session) { return {Event::renew, 0, session, 0, std::nullopt}; }

struct Case {
  const char* what;
  std::vector<Event> events;
};

TEST(SessionJudge, GivesUpOnlyWhenTwoSessionsInARowServedNothing) {
  // In the "still in flight" case, session 1 has two requests sent and one answered 401, so one is
  // left when session 2 is refused. Neither has served and session 1 is busy: wait. The late 200
  // then marks session 1 as served, and the same question gives renew; in the next case a late 401
  // gives give_up instead.
  const Case cases[] = {
      {"a session that served is renewed",
       {send(), done(1, 1, 200), send(), done(1, 1, 401), refused(1, Verdict::renew)}},
      {"the first session refused at once is renewed once",
       {send(), done(1, 1, 401), refused(1, Verdict::renew), renew(2), send(), done(2, 2, 401),
        refused(2, Verdict::give_up)}},
      {"a renewed session refused at once after one that served is renewed again",
       {send(), done(1, 1, 200), send(), done(1, 1, 401), refused(1, Verdict::renew), renew(2),
        send(), done(2, 2, 401), refused(2, Verdict::renew), renew(3), send(), done(3, 3, 401),
        refused(3, Verdict::give_up)}},
      {"a 401 of an older session sends the request again",
       {send(), send(), done(1, 1, 401), refused(1, Verdict::renew), renew(2), done(1, 1, 401),
        refused(1, Verdict::send_again)}},
      {"an older session's success does not make the current one served",
       {send(), send(), done(1, 1, 401), refused(1, Verdict::renew), renew(2), send(),
        done(1, 1, 200), done(2, 2, 401), refused(2, Verdict::renew), renew(3), send(),
        done(3, 3, 401), refused(3, Verdict::give_up)}},
      {"a request still in flight may yet show a session served",
       {send(), send(), done(1, 1, 401), refused(1, Verdict::renew), renew(2), send(),
        done(2, 2, 401), refused(2, Verdict::wait), done(1, 1, 200), refused(2, Verdict::renew)}},
      {"waits until the last of them is answered",
       {send(), send(), done(1, 1, 401), refused(1, Verdict::renew), renew(2), send(),
        done(2, 2, 401), refused(2, Verdict::wait), done(1, 1, 401), refused(2, Verdict::give_up)}},
      {"a try that went with the new session counts for it",
       {send(), done(1, 1, 401), refused(1, Verdict::renew), renew(2), send(), send(),
        done(1, 2, 200), done(2, 2, 401), refused(2, Verdict::renew)}},
      {"an answer without a status shows nothing",
       {send(), done(1, 1, 0), send(), done(1, 1, 401), refused(1, Verdict::renew), renew(2),
        send(), done(2, 2, 401), refused(2, Verdict::give_up)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case starts at session 1, so its first renewal is to session 2.
    SessionJudge judge(1);
    for (std::size_t i = 0; i < c.events.size(); ++i) {
      // Together with the case's text, the index tells which step of the script failed, as all
      // events share the same few expectations.
      SCOPED_TRACE("event " + std::to_string(i));
      const Event& event = c.events[i];
      switch (event.kind) {
        case Event::send:
          judge.sent();
          break;
        case Event::done:
          judge.done(event.started_with, event.sent_with, event.status);
          break;
        case Event::refused:
          // Only the refused helper sets a verdict, so it is dereferenced in this branch alone.
          EXPECT_EQ(judge.refused(event.sent_with), *event.verdict);
          break;
        case Event::renew:
          judge.renewed(event.sent_with);
          // Later sends count for the new session only if it has become the current one.
          EXPECT_EQ(judge.current(), event.sent_with);
          break;
      }
    }
  }
}

}  // namespace
}  // namespace orvelle::sync
