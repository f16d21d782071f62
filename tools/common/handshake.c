/* The handshake's nonces and proofs, from OpenSSL's libcrypto. */
#define _GNU_SOURCE
#include "handshake.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <string.h>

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
  if (RAND_bytes(bytes, (int)sizeof bytes) != 1) return false;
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
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_len = 0;
  bool made = HMAC(EVP_sha256(), secret, (int)secret_len, (const unsigned char *)message, message_len, mac,
                   &mac_len) != NULL &&
              mac_len == HANDSHAKE_HEX_LEN / 2;
  if (made) to_hex(mac, mac_len, proof);
  OPENSSL_cleanse(mac, sizeof mac);
  return made;
}

bool handshake_is_hex(const char *text, size_t len) {
  if (len != HANDSHAKE_HEX_LEN) return false;
  for (size_t i = 0; i < len; ++i)
    if (!((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f'))) return false;
  return true;
}

bool handshake_proof_matches(const char *expected, const char *presented, size_t len) {
  return len == HANDSHAKE_HEX_LEN && CRYPTO_memcmp(expected, presented, HANDSHAKE_HEX_LEN) == 0;
}
