"""The TCP handshake with tarvod: each side proves that it holds the secret
with an HMAC-SHA-256 over both sides' fresh nonces, so that the secret never
crosses the wire.

    daemon: "challenge DN" and a zero byte
    client: "auth CN CP" and a line feed,  CP = HMAC(secret, "tarvo-client DN CN")
    daemon: "OK DP" and a zero byte,        DP = HMAC(secret, "tarvo-daemon DN CN")
            or "FAIL not authorised" and a zero byte, then it closes

Nonces are 32 random bytes and proofs 32 bytes of HMAC, both written as 64
lower-case hexadecimal digits. This module makes and checks the messages;
the connection sends and reads them."""

from __future__ import annotations

import hashlib
import hmac
import secrets

__all__ = [
    "HEX_LEN",
    "CLIENT_LABEL",
    "DAEMON_LABEL",
    "is_hex",
    "new_nonce",
    "proof",
    "parse_challenge",
    "auth_line",
    "daemon_proved",
]

# The length of a nonce's and of a proof's text.
HEX_LEN = 64
# The two sides' labels: a proof of one side is never one of the other.
CLIENT_LABEL = "tarvo-client"
DAEMON_LABEL = "tarvo-daemon"

_HEX = frozenset(b"0123456789abcdef")


def is_hex(text: bytes) -> bool:
    """True for HEX_LEN lower-case hexadecimal digits: a nonce or a proof."""
    return len(text) == HEX_LEN and set(text) <= _HEX


def new_nonce() -> str:
    """A fresh nonce from the cryptographic random source."""
    return secrets.token_hex(HEX_LEN // 2)


def proof(secret: bytes, label: str, daemon_nonce: str, client_nonce: str) -> str:
    """HMAC-SHA-256 under the secret of "LABEL DN CN", in hexadecimal."""
    message = f"{label} {daemon_nonce} {client_nonce}".encode("ascii")
    return hmac.new(secret, message, hashlib.sha256).hexdigest()


def parse_challenge(message: bytes) -> str | None:
    """The daemon's nonce from its first message (without the zero byte),
    or None when that is not "challenge DN"."""
    prefix = b"challenge "
    if not message.startswith(prefix) or not is_hex(message[len(prefix) :]):
        return None
    return message[len(prefix) :].decode("ascii")


def auth_line(secret: bytes, daemon_nonce: str, client_nonce: str) -> bytes:
    """The client's answer to the challenge, "auth CN CP" and its line feed."""
    client_proof = proof(secret, CLIENT_LABEL, daemon_nonce, client_nonce)
    return f"auth {client_nonce} {client_proof}\n".encode("ascii")


def daemon_proved(secret: bytes, daemon_nonce: str, client_nonce: str, message: bytes) -> bool:
    """True when the daemon's answer to the proof (without the zero byte) is
    "OK DP" with the right DP; the comparison takes a time that does not
    depend on where the proofs differ."""
    prefix = b"OK "
    if not message.startswith(prefix) or not is_hex(message[len(prefix) :]):
        return False
    expected = proof(secret, DAEMON_LABEL, daemon_nonce, client_nonce).encode("ascii")
    return hmac.compare_digest(expected, message[len(prefix) :])
