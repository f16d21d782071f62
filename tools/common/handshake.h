/* The TCP handshake between tarvod and its clients: each side proves that it
 * holds the secret with an HMAC-SHA-256 over both sides' fresh nonces, so
 * that the secret itself never crosses the wire.
 *
 *   daemon: "challenge DN" and a zero byte
 *   client: "auth CN CP" and a line feed, CP = HMAC(secret, "tarvo-client DN CN")
 *   daemon: "OK DP" and a zero byte,       DP = HMAC(secret, "tarvo-daemon DN CN")
 *           or "FAIL not authorised" and a zero byte, then it closes
 *
 * Nonces are 32 random bytes and proofs 32 bytes of HMAC, both written as 64
 * lower-case hexadecimal digits. Plain C over nettle's HMAC and the kernel's
 * random source, for the daemon and for every client. */
#ifndef TARVO_TOOLS_HANDSHAKE_H
#define TARVO_TOOLS_HANDSHAKE_H

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The length of a nonce's and of a proof's text. */
#define HANDSHAKE_HEX_LEN 64

/* The two sides' labels: a proof of one side is never one of the other. */
#define HANDSHAKE_CLIENT "tarvo-client"
#define HANDSHAKE_DAEMON "tarvo-daemon"

/* Fills nonce (HANDSHAKE_HEX_LEN + 1 bytes) with a fresh nonce from the
 * cryptographic random source, zero-terminated. False when there is none. */
bool handshake_nonce(char *nonce);

/* Writes into proof (HANDSHAKE_HEX_LEN + 1 bytes, zero-terminated) the
 * HMAC-SHA-256 under the secret's secret_len bytes of "LABEL DN CN", where
 * label is HANDSHAKE_CLIENT or HANDSHAKE_DAEMON. False when the HMAC cannot
 * be computed. Nothing of the secret stays behind outside secret. */
bool handshake_proof(const char *secret, size_t secret_len, const char *label, const char *daemon_nonce,
                     const char *client_nonce, char *proof);

/* True when the len bytes at text are HANDSHAKE_HEX_LEN lower-case
 * hexadecimal digits: the form of a nonce and of a proof. */
bool handshake_is_hex(const char *text, size_t len);

/* True when the len bytes presented are the proof expected; the time taken
 * does not depend on where they differ. */
bool handshake_proof_matches(const char *expected, const char *presented, size_t len);

#ifdef __cplusplus
}
#endif

#endif
