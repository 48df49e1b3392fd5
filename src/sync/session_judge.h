#pragma once

#include <cstdint>
#include <map>

// Whether a run goes on when the service ends a session (an answer 401),
// judged only by the requests sent with each session. A 401 to a request
// sent with an older session than the current one says nothing of the
// current one: that request is sent again with it. A 401 to one sent with
// the current session ends that session, which is renewed, unless it and
// the one before it both had every answered request refused and none
// succeed (a password that no longer works, a token revoked at once):
// then the run gives up, once no request of either is still in flight,
// whose answer might yet show otherwise. The first session, of the run's
// sign-in, counts as new as any other. Sessions are the client's numbers
// (KvServer::session).
namespace orvelle::sync {

class SessionJudge {
 public:
  enum class Verdict {
    send_again,  // with the current session
    renew,       // sign in again, then send it again
    wait,        // ask again once more answers are in
    give_up,     // the service no longer accepts the session
  };

  explicit SessionJudge(std::uint64_t first_session);

  std::uint64_t current() const { return current_; }
  // A request goes out with the current session.
  void sent();
  // A request that went out with started_with is done. Its last try went
  // with sent_with; status is its answer's (0 without one): any but 401
  // shows that session served.
  void done(std::uint64_t started_with, std::uint64_t sent_with, long status);
  // What a 401 to a request whose last try went with sent_with calls for.
  Verdict refused(std::uint64_t sent_with) const;
  // The session was renewed; new_session is the current one from now on.
  void renewed(std::uint64_t new_session);

 private:
  struct Session {
    bool served = false;
    std::uint64_t in_flight = 0;
  };
  bool useless(std::uint64_t session) const;
  bool busy(std::uint64_t session) const;

  std::uint64_t current_;
  bool has_previous_ = false;
  std::uint64_t previous_ = 0;
  std::map<std::uint64_t, Session> sessions_;
};

}  // namespace orvelle::sync
