/* The handshake's nonces, from the kernel's random source, and proofs, from
 * nettle's HMAC-SHA-256. nettle rather than libcrypto: a program that links
 * libcrypto's archive relocates hundreds of kilobytes of its tables at every
 * start, and tarvoctl is one start per command. */
#define _GNU_SOURCE
#include "handshake.h"

#include <errno.h>
#include <nettle/hmac.h>
#include <nettle/memops.h>
#include <string.h>
#include <sys/random.h>

static void to_hex(const unsigned char *bytes, size_t len, char *hex) {
  static const char digits[] = "0123456789abcdef";
  for (size_t i = 0; i < len; ++i) {
    hex[2 * i] = digits[bytes[i] >> 4];
    hex[2 * i + 1] = digits[bytes[i] & 15];
  }
  hex[2 * len] = '\0';
}

bool handshake_nonce(char *nonce) {
  unsigned char bytes[HANDSHAKE_HEX_LEN / 2];
  /* getrandom waits until the kernel's generator is seeded; a request of
   * at most 256 bytes is then answered whole, unless a signal broke the
   * wait. */
  for (size_t got = 0; got < sizeof bytes;) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += (size_t)n;
  }
  to_hex(bytes, sizeof bytes, nonce);
  return true;
}

bool handshake_proof(const char *secret, size_t secret_len, const char *label, const char *daemon_nonce,
                     const char *client_nonce, char *proof) {
  /* "LABEL DN CN": the labels are the same length. */
  char message[sizeof HANDSHAKE_CLIENT + 2 * (HANDSHAKE_HEX_LEN + 1)];
  size_t label_len = strlen(label);
  if (label_len != sizeof HANDSHAKE_CLIENT - 1 || strlen(daemon_nonce) != HANDSHAKE_HEX_LEN ||
      strlen(client_nonce) != HANDSHAKE_HEX_LEN)
    return false;
  memcpy(message, label, label_len);
  message[label_len] = ' ';
  memcpy(message + label_len + 1, daemon_nonce, HANDSHAKE_HEX_LEN);
  message[label_len + 1 + HANDSHAKE_HEX_LEN] = ' ';
  memcpy(message + label_len + 2 + HANDSHAKE_HEX_LEN, client_nonce, HANDSHAKE_HEX_LEN);
  size_t message_len = label_len + 2 + 2 * HANDSHAKE_HEX_LEN;
  unsigned char mac[SHA256_DIGEST_SIZE];
  struct hmac_sha256_ctx ctx;
  hmac_sha256_set_key(&ctx, secret_len, (const uint8_t *)secret);
  hmac_sha256_update(&ctx, message_len, (const uint8_t *)message);
  hmac_sha256_digest(&ctx, sizeof mac, mac);
  to_hex(mac, sizeof mac, proof);
  /* The context holds the key's inner and outer states. */
  explicit_bzero(&ctx, sizeof ctx);
  explicit_bzero(mac, sizeof mac);
  return true;
}

bool handshake_is_hex(const char *text, size_t len) {
  if (len != HANDSHAKE_HEX_LEN) return false;
  for (size_t i = 0; i < len; ++i)
    if (!((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f'))) return false;
  return true;
}

bool handshake_proof_matches(const char *expected, const char *presented, size_t len) {
  return len == HANDSHAKE_HEX_LEN && memeql_sec(expected, presented, HANDSHAKE_HEX_LEN) != 0;
}
