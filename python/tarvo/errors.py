"""The client's exceptions: one base class, and one class for each way a
session with tarvod can fail. A caller's own mistake (a word that cannot be
sent, a malformed endpoint, a timeout that is not positive) is a ValueError
instead, raised before anything is sent."""

from __future__ import annotations

__all__ = ["Error", "ConnectError", "AuthError", "ProtocolError", "Timeout"]


class Error(Exception):
    """Anything that went wrong with the daemon or the connection to it."""


class ConnectError(Error):
    """The daemon cannot be reached (no socket, connection refused, a name
    that does not resolve, too many clients), or it closed the connection."""


class AuthError(ConnectError):
    """The TCP handshake failed: the secret file cannot be used, the daemon
    refused the client's proof, or the peer did not prove that it holds the
    secret (then nothing but the client's own proof was sent to it)."""


class ProtocolError(Error):
    """The peer broke the protocol: an answer longer than ANSWER_MAX_BYTES,
    a structured answer that is not the JSON object tarvod writes or answers
    another request, or an answer where none was due."""


class Timeout(Error, TimeoutError):
    """No connection, handshake message or answer within the timeout."""
