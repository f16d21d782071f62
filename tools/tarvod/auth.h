// The daemon's side of the TCP handshake (handshake.h): checking a client's
// proof, and the limit on refused handshakes with its summary, apart from
// the sockets.
#ifndef TARVO_TOOLS_TARVOD_AUTH_H
#define TARVO_TOOLS_TARVOD_AUTH_H

#include <mutex>
#include <string>

#include "handshake.h"

// Checks a client's line "auth CN CP" (without its line feed; a carriage
// return before it is dropped) against the daemon's nonce and the secret.
// Returns true with the daemon's answer "OK DP" in answer; false with why
// ("a malformed handshake line" or "a wrong proof") otherwise.
bool auth_check(const std::string &secret, const char *daemon_nonce, std::string line, std::string *answer,
                const char **why);

// Refused TCP handshakes over fixed intervals: each interval starts with the
// first event after the last one ended. Past max_refused refusals in an
// interval, every new connection is closed at once until it ends; the first
// refusal of an interval is logged whole, the rest in one summary line at
// its end. Every call may come from any thread.
class auth_limit {
 public:
  auth_limit(int max_refused, long long interval_ms) : max_refused_(max_refused), interval_ms_(interval_ms) {}

  // Whether a new connection at now_ms may try the handshake. False (and
  // counted) past the interval's limit.
  bool admit(long long now_ms);
  // A handshake refused at now_ms. True for the interval's first refusal,
  // which the caller logs whole.
  bool refused(long long now_ms);
  // A connection closed at once at now_ms because too many handshakes were
  // under way.
  void turned_away(long long now_ms);

  // When the summary of the current interval is due (monotonic ms), or -1
  // when no interval is open.
  long long due() const;
  // The summary lines, each ended by a line feed, of the intervals that have
  // ended by now_ms; empty when nothing went beyond the first refusal.
  std::string take_summary(long long now_ms);

 private:
  // Ends the interval if it is over, keeping its summary; opens one if none is.
  void roll(long long now_ms);

  const int max_refused_;
  const long long interval_ms_;
  mutable std::mutex lock_;
  long long start_ = -1;  // -1: no interval open
  int refused_ = 0, closed_ = 0, turned_away_ = 0;
  std::string pending_;
};

#endif
