// The daemon's checks of the TCP handshake and the limit on refusals.
#include "auth.h"

#include <string.h>

// Checks a client's proof line, answering with the daemon's own proof, and counts refused, closed
// and turned-away connections over an interval. auth_check keeps no state between calls. The
// public auth_limit methods take lock_, and roll relies on its caller holding it, since a
// std::mutex cannot be locked twice by one thread. roll turns a finished interval's counts into
// text in pending_, which take_summary hands out once.
bool auth_check(const std::string &secret, const char *daemon_nonce, std::string line, std::string *answer,
                const char **why) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  static const char prefix[] = "auth ";
  // With H for HANDSHAKE_HEX_LEN, the nonce starts at 5, the proof at 6 + H, and the line is 6 +
  // 2H long. The size is tested first, so the later tests stay inside the line.
  const size_t prefix_len = sizeof prefix - 1, nonce_at = prefix_len, proof_at = nonce_at + HANDSHAKE_HEX_LEN + 1;
  if (line.size() != proof_at + HANDSHAKE_HEX_LEN || line.compare(0, prefix_len, prefix) != 0 ||
      line[proof_at - 1] != ' ' || !handshake_is_hex(line.data() + nonce_at, HANDSHAKE_HEX_LEN) ||
      !handshake_is_hex(line.data() + proof_at, HANDSHAKE_HEX_LEN)) {
    *why = "a malformed handshake line";
    return false;
  }
  std::string client_nonce = line.substr(nonce_at, HANDSHAKE_HEX_LEN);
  char expected[HANDSHAKE_HEX_LEN + 1], proof[HANDSHAKE_HEX_LEN + 1];
  bool made = handshake_proof(secret.data(), secret.size(), HANDSHAKE_CLIENT, daemon_nonce, client_nonce.c_str(),
                              expected);
  bool right = made && handshake_proof_matches(expected, line.data() + proof_at, HANDSHAKE_HEX_LEN);
  if (right && handshake_proof(secret.data(), secret.size(), HANDSHAKE_DAEMON, daemon_nonce, client_nonce.c_str(),
                               proof)) {
    *answer = std::string("OK ") + proof;
    return true;
  }
  *why = made ? "a wrong proof" : "no HMAC for the handshake";
  return false;
}

void auth_limit::roll(long long now_ms) {
  if (start_ >= 0 && now_ms - start_ >= interval_ms_) {
    std::string parts;
    auto part = [&parts](int count, const std::string &what) {
      if (count == 0) return;
      parts += (parts.empty() ? "" : ", ") + std::to_string(count) + " " + what;
    };
    // A lone refusal adds no line, as refused() already returned true for it. Ten refusals and 4
    // closures under a limit of 10 give "10 failed the handshake, 4 closed at once past 10
    // failures".
    if (refused_ > 1 || closed_ > 0 || turned_away_ > 0) {
      part(refused_, "failed the handshake");
      part(closed_, "closed at once past " + std::to_string(max_refused_) + " failures");
      part(turned_away_, "turned away with too many handshakes under way");
      pending_ += "tarvod: tcp clients refused in the last " + std::to_string(interval_ms_ / 1000) + " s: " + parts + "\n";
    }
    start_ = -1;
  }
  if (start_ < 0) {
    start_ = now_ms;
    refused_ = closed_ = turned_away_ = 0;
  }
}

bool auth_limit::admit(long long now_ms) {
  std::lock_guard<std::mutex> hold(lock_);
  // An admitted connection opens no interval of its own.
  if (start_ < 0) return true;
  roll(now_ms);
  // Handshakes already admitted can still raise refused_ past the limit.
  if (refused_ < max_refused_) return true;
  ++closed_;
  return false;
}

bool auth_limit::refused(long long now_ms) {
  std::lock_guard<std::mutex> hold(lock_);
  roll(now_ms);
  return ++refused_ == 1;
}

void auth_limit::turned_away(long long now_ms) {
  std::lock_guard<std::mutex> hold(lock_);
  roll(now_ms);
  ++turned_away_;
}

long long auth_limit::due() const {
  std::lock_guard<std::mutex> hold(lock_);
  return start_ < 0 ? -1 : start_ + interval_ms_;
}

std::string auth_limit::take_summary(long long now_ms) {
  std::lock_guard<std::mutex> hold(lock_);
  // With no interval open, roll would start one, so it is called only for one that is over.
  if (start_ >= 0 && now_ms - start_ >= interval_ms_) {
    roll(now_ms);
    // Nothing has happened in the interval that roll opened.
    start_ = -1;
  }
  std::string lines;
  lines.swap(pending_);
  return lines;
}
