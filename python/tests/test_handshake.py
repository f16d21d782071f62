"""The TCP handshake: against a fake daemon that plays the daemon's side as
the protocol's text has it (and its faults), and against the real tarvod."""

from __future__ import annotations

import hashlib
import hmac
import os
import re
import socket
from collections.abc import Callable
from typing import Optional

import pytest

import tarvo
from daemons import WAIT, FakePeer, System, read_line, read_to_end, tcp_listener, write_secret

SECRET = b"the-station-secret-0123456789"
DAEMON_NONCE = "5e" * 32


def mac(label: str, daemon_nonce: str, client_nonce: str, secret: bytes = SECRET) -> str:
    return hmac.new(secret, f"{label} {daemon_nonce} {client_nonce}".encode(), hashlib.sha256).hexdigest()


AUTH_LINE = re.compile(rb"auth ([0-9a-f]{64}) ([0-9a-f]{64})\n")


def fake_daemon(
    first: bytes, reply: Optional[Callable[[str], bytes]], received: list[bytes]
) -> Callable[[socket.socket], None]:
    """A fake daemon's side: it sends first and a zero byte; unless reply is
    None it checks the client's auth line against the protocol's text and
    sends reply(client's nonce) as it is, then, when that was the right
    proof, answers one command, and otherwise ends its side of the stream.
    Everything the client sent after first is appended to received."""

    def script(peer: socket.socket) -> None:
        peer.sendall(first + b"\0")
        if reply is None:
            received.append(read_to_end(peer))
            return
        line = read_line(peer)
        found = AUTH_LINE.fullmatch(line)
        assert found is not None, line
        client_nonce = found[1].decode()
        assert found[2].decode() == mac("tarvo-client", DAEMON_NONCE, client_nonce)
        answer = reply(client_nonce)
        peer.sendall(answer)
        if answer == proved(client_nonce):
            line += read_line(peer)
            peer.sendall(b"OK return value: 0\0")
        else:
            peer.shutdown(socket.SHUT_WR)
        received.append(line + read_to_end(peer))

    return script


def proved(cn: str) -> bytes:
    return f"OK {mac('tarvo-daemon', DAEMON_NONCE, cn)}\0".encode()


def challenge(nonce: str = DAEMON_NONCE) -> bytes:
    return f"challenge {nonce}".encode()


def ipv6_loopback() -> bool:
    try:
        tcp_listener("::1").close()
        return True
    except OSError:
        return False


@pytest.mark.parametrize(
    "address, host",
    [
        ("127.0.0.1", "127.0.0.1"),
        ("127.0.0.1", ""),  # tcp:PORT
        # A name's addresses are tried in turn (localhost may be ::1 first).
        ("127.0.0.1", "localhost"),
        pytest.param("::1", "[::1]", marks=pytest.mark.skipif(not ipv6_loopback(), reason="no IPv6 loopback")),
    ],
)
def test_the_handshake_as_written(run_dir: str, address: str, host: str) -> None:
    secret_file = write_secret(os.path.join(run_dir, "secret"), SECRET + b"\r\n")
    received: list[bytes] = []
    peer = FakePeer(tcp_listener(address), fake_daemon(challenge(), proved, received))
    port = peer.listener.getsockname()[1]
    endpoint = f"tcp:{host}:{port}" if host else f"tcp:{port}"
    with tarvo.connect(endpoint, secret_file=secret_file, timeout=WAIT) as handset:
        assert handset.plain("wlan0", "start") == "OK return value: 0"
    peer.join()
    # The client's own fresh nonce and its proof, then the command; never
    # the secret.
    found = AUTH_LINE.match(received[0])
    assert found is not None and received[0][found.end() :] == b"wlan0 start\n"
    assert SECRET not in received[0]
    # A fresh nonce for every connection.
    peer = FakePeer(tcp_listener(address), fake_daemon(challenge(), proved, received))
    tarvo.connect(endpoint.rsplit(":", 1)[0] + f":{peer.listener.getsockname()[1]}", secret_file=secret_file,
                  timeout=WAIT).close()
    peer.join()
    assert received[1][:70] != received[0][:70]


def test_nobody_on_the_port(run_dir: str) -> None:
    secret_file = write_secret(os.path.join(run_dir, "secret"), SECRET + b"\n")
    with tcp_listener() as bound:  # bound, not listening: the port refuses
        port = bound.getsockname()[1]
        with pytest.raises(tarvo.ConnectError, match=f"^cannot connect to 127.0.0.1:{port}: Connection refused$"):
            tarvo.connect(f"tcp:{port}", secret_file=secret_file, timeout=WAIT)


def other_proof(cn: str) -> bytes:
    return f"OK {mac('tarvo-daemon', DAEMON_NONCE, cn, b'another-secret-of-the-squatter')}\0".encode()


def client_proof(cn: str) -> bytes:
    # The client's own proof sent back: a squatter's replay.
    return f"OK {mac('tarvo-client', DAEMON_NONCE, cn)}\0".encode()


NOT_PROVED = " did not prove that it holds the secret; nothing more was sent to it"
NO_CHALLENGE = " did not prove that it holds the secret: it sent no challenge of the handshake"
FAULTS: list[tuple[bytes, Optional[Callable[[str], bytes]], type[tarvo.Error], str]] = [
    # what the fake daemon sends first, how it answers the proof (None: it
    # waits for the client to close), the error, its message after the
    # endpoint
    (challenge(), other_proof, tarvo.AuthError, NOT_PROVED),
    (challenge(), client_proof, tarvo.AuthError, NOT_PROVED),
    (challenge(), lambda cn: proved(cn).upper(), tarvo.AuthError, NOT_PROVED),
    (challenge(), lambda cn: b"OK\0", tarvo.AuthError, NOT_PROVED),
    (challenge(), lambda cn: proved(cn)[:-2] + b"\0", tarvo.AuthError, NOT_PROVED),
    (challenge(), lambda cn: proved(cn) + b"FAIL\0", tarvo.AuthError, NOT_PROVED),  # nothing may follow it
    (challenge(), lambda cn: b"x" * 300, tarvo.AuthError, NOT_PROVED),
    (challenge(), lambda cn: b"FAIL not authorised\0", tarvo.AuthError, " refused the secret: FAIL not authorised"),
    (challenge(), lambda cn: b"", tarvo.ConnectError, ": the daemon closed the connection"),
    # The first message must be a challenge of the right form, or nothing
    # at all is sent.
    (b"OK", None, tarvo.AuthError, NO_CHALLENGE),
    (challenge("5E" * 32), None, tarvo.AuthError, NO_CHALLENGE),
    (challenge("5e" * 31), None, tarvo.AuthError, NO_CHALLENGE),
    (challenge() + b" ", None, tarvo.AuthError, NO_CHALLENGE),
    (challenge() + b"\0OK", None, tarvo.AuthError, NO_CHALLENGE),
    (b"x" * 300, None, tarvo.AuthError, NO_CHALLENGE),
    (b"FAIL too many clients", None, tarvo.ConnectError, " refused the connection: FAIL too many clients"),
]


@pytest.mark.parametrize("first, reply, error, message", FAULTS)
def test_handshake_faults(
    run_dir: str, first: bytes, reply: Optional[Callable[[str], bytes]], error: type[tarvo.Error], message: str
) -> None:
    secret_file = write_secret(os.path.join(run_dir, "secret"), SECRET + b"\n")
    received: list[bytes] = []
    peer = FakePeer(tcp_listener(), fake_daemon(first, reply, received))
    port = peer.listener.getsockname()[1]
    with pytest.raises(tarvo.Error) as failed:
        tarvo.connect(f"tcp:{port}", secret_file=secret_file, timeout=WAIT)
    peer.join()
    assert (type(failed.value), str(failed.value)) == (error, f"127.0.0.1:{port}{message}")
    # Nothing but the client's proof, if that: no command, never the secret.
    if reply is None:
        assert received == [b""]
    else:
        assert AUTH_LINE.fullmatch(received[0]) is not None, received


def test_a_peer_that_sends_no_challenge(run_dir: str) -> None:
    secret_file = write_secret(os.path.join(run_dir, "secret"), SECRET + b"\n")
    with tcp_listener() as listener:
        listener.listen(1)
        port = listener.getsockname()[1]
        with pytest.raises(tarvo.Timeout, match=rf"^127\.0\.0\.1:{port}: no challenge within 0\.2 s$"):
            tarvo.connect(f"tcp:{port}", secret_file=secret_file, timeout=0.2)
    # An unusable secret file ends it before anything is reached.
    with pytest.raises(tarvo.AuthError, match="must hold a secret of 16 to 256 bytes"):
        tarvo.connect("tcp:1", secret_file=write_secret(os.path.join(run_dir, "short"), b"short\n"))


def test_tcp_against_tarvod(tcp_system: System) -> None:
    for endpoint in (f"tcp:{tcp_system.port}", f"tcp:127.0.0.1:{tcp_system.port}"):
        with tarvo.connect(endpoint, secret_file=tcp_system.secret_file, timeout=3) as handset:
            assert handset.command("wlan0", "start").ok
            assert handset.command("wlan0", "get_channel").value == 1
            assert handset.plain("wlan0", "stop") == "OK return value: 0"


def test_tcp_wrong_secret_refused_by_tarvod(tcp_system: System, run_dir: str) -> None:
    wrong = write_secret(os.path.join(run_dir, "wrong"), b"not-the-daemon-secret\n")
    refused = rf"^127\.0\.0\.1:{tcp_system.port} refused the secret: FAIL not authorised$"
    with pytest.raises(tarvo.AuthError, match=refused):
        tarvo.connect(f"tcp:{tcp_system.port}", secret_file=wrong, timeout=3)
    # The daemon goes on serving those who hold the secret.
    with tarvo.connect(f"tcp:{tcp_system.port}", secret_file=tcp_system.secret_file, timeout=3) as handset:
        assert handset.command("wlan0", "start").ok
