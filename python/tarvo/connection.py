"""A session with tarvod: connecting to its Unix socket or its TCP port (with
the handshake there), sending lines and reading their answers, each within
its timeout. The same protocol as tools/common/daemon_client.c: a client
sends lines ended by a line feed, and the daemon answers each with exactly
one answer ended by a zero byte."""

from __future__ import annotations

import math
import os
import socket
import time
from types import TracebackType
from typing import Optional, Type, Union

from . import _build_config, handshake
from .answer import Answer, parse_answer
from .endpoint import Endpoint, parse_endpoint
from .errors import AuthError, ConnectError, Error, ProtocolError, Timeout
from .lines import plain_line, structured_line
from .secret_file import read_secret_file

__all__ = ["ANSWER_MAX_BYTES", "DEFAULT_TIMEOUT", "Connection", "connect"]

# The longest answer taken, its zero byte not counted; a longer one is not a
# daemon's, and is refused without being held whole.
ANSWER_MAX_BYTES = 1 << 20
# The longest message of the handshake: "challenge DN", "OK DP" or "FAIL ...".
_HANDSHAKE_MAX_BYTES = 256
# How long connect waits, and each answer, unless told otherwise (seconds).
DEFAULT_TIMEOUT = 60.0
# A Unix socket whose queue is full refuses at once: the pause before the
# next try.
_FULL_QUEUE_PAUSE = 0.01


def _checked_timeout(timeout: float) -> float:
    if isinstance(timeout, bool) or not isinstance(timeout, (int, float)) or not math.isfinite(timeout) or timeout <= 0:
        raise ValueError(f"a timeout is a positive number of seconds: {timeout!r}")
    return float(timeout)


class Connection:
    """One connection to tarvod; made by connect(). A context manager that
    closes the connection on leaving.

    Each call sends one line and waits for its answer within the timeout.
    After an Error the connection is closed (an answer may still be on its
    way and would be taken for the next one's); a ValueError or TypeError
    for words that cannot be sent leaves it as it was. One thread at a time
    may use a connection."""

    def __init__(self, sock: socket.socket, endpoint: Endpoint, timeout: float) -> None:
        self._sock: Optional[socket.socket] = sock
        self._buffer = bytearray()
        self._next_id = 1
        self.endpoint = endpoint
        """Where the daemon was reached."""
        self.timeout = timeout
        """How long each call waits for its answer, in seconds."""

    def __repr__(self) -> str:
        return f"<tarvo.Connection {self.endpoint}{' closed' if self.closed else ''}>"

    def __enter__(self) -> Connection:
        return self

    def __exit__(
        self,
        kind: Optional[Type[BaseException]],
        error: Optional[BaseException],
        traceback: Optional[TracebackType],
    ) -> None:
        self.close()

    @property
    def closed(self) -> bool:
        """True once the connection is closed."""
        return self._sock is None

    def close(self) -> None:
        """Closes the connection; closing it again does nothing."""
        if self._sock is not None:
            self._sock.close()
            self._sock = None
        self._buffer.clear()

    def command(self, *words: str, timeout: Optional[float] = None) -> Answer:
        """Sends the words as a structured request and returns its Answer,
        whatever its outcome: a command that failed or was refused is an
        answer with ok false, not an exception.

        Raises ValueError before anything is sent for a request longer than
        the daemon takes; Timeout when no answer comes within timeout
        seconds (the connection's by default); ConnectError when the daemon
        closed the connection; ProtocolError for an answer that is not a
        structured one (an older tarvod answers "FAIL ..."), answers another
        request, or is longer than ANSWER_MAX_BYTES."""
        request_id = self._next_id
        line = structured_line(request_id, words)
        self._next_id += 1
        reply = self._exchange(line, timeout)
        try:
            answer = parse_answer(reply.decode("utf-8", "replace"))
            if answer.id != request_id:
                raise ProtocolError(f"the answer is to request {answer.id!r}, not to request {request_id}")
        except ProtocolError:
            self.close()
            raise
        return answer

    def plain(self, *words: str, timeout: Optional[float] = None) -> str:
        """Sends the words as a plain command line and returns the daemon's
        answer as its text: the library's reply line ("OK ..." or
        "FAIL ..."), or the usage listing for no words or "help"; bytes that
        are not UTF-8 are replaced.

        Raises ValueError before anything is sent for a word that cannot be
        sent (one holding a double quote, a line feed or a zero byte) or a
        line longer than the daemon takes, TypeError for a word that is not
        a str; Timeout, ConnectError and ProtocolError as command() does."""
        return self._exchange(plain_line(words), timeout).decode("utf-8", "replace")

    def _exchange(self, line: bytes, timeout: Optional[float]) -> bytes:
        seconds = self.timeout if timeout is None else _checked_timeout(timeout)
        if self._sock is None:
            raise ConnectError(f"{self.endpoint}: the connection is closed")
        try:
            if self._buffer:
                raise ProtocolError(f"{self.endpoint}: an answer came that no request asked for")
            deadline = time.monotonic() + seconds
            self._send(line, deadline, seconds)
            return self._read(deadline, ANSWER_MAX_BYTES, seconds)
        except Error:
            self.close()
            raise

    def _socket(self) -> socket.socket:
        if self._sock is None:
            raise ConnectError(f"{self.endpoint}: the connection is closed")
        return self._sock

    def _wait(self, deadline: float, seconds: float) -> None:
        left = deadline - time.monotonic()
        if left <= 0:
            raise Timeout(f"{self.endpoint}: no answer within {seconds:g} s")
        self._socket().settimeout(left)

    def _send(self, data: bytes, deadline: float, seconds: float) -> None:
        self._wait(deadline, seconds)
        try:
            self._socket().sendall(data, socket.MSG_NOSIGNAL)
        except socket.timeout:
            raise Timeout(f"{self.endpoint}: the daemon took no line within {seconds:g} s") from None
        except OSError:
            raise ConnectError(f"{self.endpoint}: the daemon closed the connection") from None

    def _read(self, deadline: float, limit: int, seconds: float) -> bytes:
        """The next answer without its zero byte; bytes after it are kept
        for the next. At most limit bytes before the zero byte are taken."""
        while True:
            zero = self._buffer.find(0)
            if zero > limit or (zero < 0 and len(self._buffer) > limit):
                raise ProtocolError(f"{self.endpoint}: an answer longer than {limit} bytes")
            if zero >= 0:
                answer = bytes(self._buffer[:zero])
                del self._buffer[: zero + 1]
                return answer
            self._wait(deadline, seconds)
            try:
                chunk = self._socket().recv(65536)
            except socket.timeout:
                raise Timeout(f"{self.endpoint}: no answer within {seconds:g} s") from None
            except OSError:
                chunk = b""
            if not chunk:
                raise ConnectError(f"{self.endpoint}: the daemon closed the connection")
            self._buffer += chunk

    def _handshake(self, secret: bytes, deadline: float, seconds: float) -> None:
        """The client's side of the handshake (see handshake): nothing is
        sent before a challenge of the right form has come, and nothing but
        the client's proof before the daemon has proved the secret too."""
        where = self.endpoint
        not_proved = f"{where} did not prove that it holds the secret"
        try:
            first = self._read(deadline, _HANDSHAKE_MAX_BYTES, seconds)
        except Timeout:
            raise Timeout(f"{where}: no challenge within {seconds:g} s") from None
        except ProtocolError:
            raise AuthError(f"{not_proved}: it sent no challenge of the handshake") from None
        daemon_nonce = handshake.parse_challenge(first)
        if daemon_nonce is None or self._buffer:
            # A daemon that cannot take the connection says why; anything
            # else is no daemon of ours.
            if first.startswith(b"FAIL ") and not self._buffer:
                raise ConnectError(f"{where} refused the connection: {first.decode('utf-8', 'replace')}")
            raise AuthError(f"{not_proved}: it sent no challenge of the handshake")
        client_nonce = handshake.new_nonce()
        self._send(handshake.auth_line(secret, daemon_nonce, client_nonce), deadline, seconds)
        try:
            reply = self._read(deadline, _HANDSHAKE_MAX_BYTES, seconds)
        except Timeout:
            raise Timeout(f"{where}: no answer to the proof within {seconds:g} s") from None
        except ProtocolError:
            raise AuthError(f"{not_proved}; nothing more was sent to it") from None
        if handshake.daemon_proved(secret, daemon_nonce, client_nonce, reply) and not self._buffer:
            return
        if reply == b"FAIL not authorised":
            raise AuthError(f"{where} refused the secret: FAIL not authorised")
        raise AuthError(f"{not_proved}; nothing more was sent to it")


def _connect_unix(path: str, deadline: float, seconds: float) -> socket.socket:
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        while True:
            sock.settimeout(max(deadline - time.monotonic(), 0.001))
            try:
                sock.connect(path)
                return sock
            except BlockingIOError:
                # A full queue: try again shortly until the deadline.
                left = deadline - time.monotonic()
                if left <= 0:
                    raise ConnectError(f"cannot connect to {path}: its queue stayed full for {seconds:g} s") from None
                time.sleep(min(_FULL_QUEUE_PAUSE, left))
            except socket.timeout:
                raise Timeout(f"cannot connect to {path} within {seconds:g} s") from None
            except OSError as e:
                raise ConnectError(f"cannot connect to {path}: {e.strerror}") from None
    except BaseException:
        sock.close()
        raise


def _connect_tcp(endpoint: Endpoint, deadline: float, seconds: float) -> socket.socket:
    family = socket.AF_INET6 if endpoint.ipv6 else socket.AF_UNSPEC
    try:
        found = socket.getaddrinfo(endpoint.host, endpoint.port, family, socket.SOCK_STREAM, 0, socket.AI_NUMERICSERV)
    except socket.gaierror as e:
        raise ConnectError(f"cannot resolve {endpoint}: {e.strerror}") from None
    why = "no address"
    for af, kind, proto, _, address in found:
        left = deadline - time.monotonic()
        if left <= 0:
            raise Timeout(f"cannot connect to {endpoint} within {seconds:g} s")
        sock = socket.socket(af, kind, proto)
        try:
            sock.settimeout(left)
            sock.connect(address)
            return sock
        except socket.timeout:
            sock.close()
            raise Timeout(f"cannot connect to {endpoint} within {seconds:g} s") from None
        except OSError as e:
            sock.close()
            why = e.strerror or str(e)
    raise ConnectError(f"cannot connect to {endpoint}: {why}")


def connect(
    endpoint: Union[str, Endpoint] = _build_config.DEFAULT_SOCKET,
    secret_file: Union[str, os.PathLike[str], None] = None,
    timeout: float = DEFAULT_TIMEOUT,
) -> Connection:
    """Connects to tarvod at endpoint: a Unix socket's path, or
    tcp:[HOST:]PORT (see parse_endpoint), by default the build's socket.

    On TCP the secret is read from secret_file (the build's secret file by
    default) and the handshake made: the client and the daemon each prove
    that they hold it, and the secret never crosses the wire. A Unix socket
    takes no secret (secret_file is not read). timeout, in seconds, bounds
    the connection and its handshake, and is each answer's wait after.

    Raises ValueError for a malformed endpoint or timeout; ConnectError when
    the daemon cannot be reached or refuses the connection; AuthError (a
    ConnectError) when the secret file cannot be used, the daemon refused
    the proof, or the peer did not prove that it holds the secret; Timeout
    when the connection or the handshake is not made in time."""
    seconds = _checked_timeout(timeout)
    where = parse_endpoint(endpoint) if isinstance(endpoint, str) else endpoint
    deadline = time.monotonic() + seconds
    if where.kind == "unix":
        return Connection(_connect_unix(where.path, deadline, seconds), where, seconds)
    secret = read_secret_file(os.fspath(secret_file) if secret_file is not None else _build_config.DEFAULT_SECRET_FILE)
    connection = Connection(_connect_tcp(where, deadline, seconds), where, seconds)
    try:
        connection._handshake(secret, deadline, seconds)
    except BaseException:
        connection.close()
        raise
    return connection
