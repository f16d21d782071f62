"""The running system for the client's tests: tarvo-sim serving the test
interface and tarvod of this build (or the one TARVO_TEST_TARVOD names)
loading its libtarvo, started and stopped with bounded waits; and fake peers
that play a daemon's part from a script."""

from __future__ import annotations

import dataclasses
import os
import selectors
import signal
import socket
import subprocess
import threading
import time
from collections.abc import Callable
from typing import Optional

TOOLS = os.environ.get("TARVO_TEST_TOOLS", "")
LIBRARY = os.environ.get("TARVO_TEST_LIBRARY", "")
RESULT_LOG = os.environ.get("TARVO_TEST_RESULT_LOG", "")
EXAMPLES = os.environ.get("TARVO_TEST_EXAMPLES", "")
# How long any wait for a program or a peer may take before the test fails.
WAIT = 10.0


def tarvod_program() -> str:
    """The daemon under test: the build's, or TARVO_TEST_TARVOD."""
    return os.environ.get("TARVO_TEST_TARVOD") or os.path.join(TOOLS, "tarvod")


class Program:
    """A program running in the background, its standard output readable
    line by line; its standard error goes to the test's."""

    def __init__(self, argv: list[str], env: Optional[dict[str, str]] = None) -> None:
        self.argv = argv
        self.process = subprocess.Popen(argv, stdout=subprocess.PIPE, env={**os.environ, **(env or {})})
        self._pending = b""

    def read_line(self, timeout: float = WAIT) -> str:
        """The next line of its output without the line feed; AssertionError
        when none comes in time."""
        out = self.process.stdout
        assert out is not None
        deadline = time.monotonic() + timeout
        with selectors.DefaultSelector() as selector:
            selector.register(out, selectors.EVENT_READ)
            while b"\n" not in self._pending:
                left = deadline - time.monotonic()
                assert left > 0 and selector.select(left), f"{self.argv[0]} printed no line in {timeout} s"
                chunk = os.read(out.fileno(), 4096)
                assert chunk, f"{self.argv[0]} ended: {self._pending!r}"
                self._pending += chunk
        line, self._pending = self._pending.split(b"\n", 1)
        return line.decode()

    def stop(self) -> int:
        """Sends SIGTERM and returns the exit status."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(WAIT)
        finally:
            if self.process.poll() is None:
                self.process.kill()
                self.process.wait()
            if self.process.stdout:
                self.process.stdout.close()


@dataclasses.dataclass
class System:
    """tarvo-sim and tarvod; port and secret_file when tarvod listens on TCP."""

    dir: str
    sim: Program
    daemon: Program
    socket: str
    port: Optional[int] = None
    secret_file: str = ""

    def stop(self) -> None:
        daemon, sim = self.daemon.stop(), self.sim.stop()
        assert (daemon, sim) == (0, 0), f"tarvod exited {daemon}, tarvo-sim {sim}"


def start_system(directory: str, tcp: bool = False) -> System:
    """Starts tarvo-sim and tarvod in directory, each ready once it has said
    so on its first line."""
    sim_socket = os.path.join(directory, "sim.sock")
    daemon_socket = os.path.join(directory, "tarvod.sock")
    sim = Program([os.path.join(TOOLS, "tarvo-sim"), "--socket", sim_socket])
    try:
        assert sim.read_line().startswith("tarvo-sim: serving family ")
        os.makedirs(os.path.dirname(RESULT_LOG), exist_ok=True)
        argv = [tarvod_program(), "--socket", daemon_socket, "--library", LIBRARY]
        secret_file = ""
        if tcp:
            secret_file = os.path.join(directory, "secret")
            argv += ["--tcp", "0", "--secret-file", secret_file]
        env = {"PATH": TOOLS + ":" + os.environ["PATH"], "TARVO_SIM_SOCKET": sim_socket}
        daemon = Program(argv, env)
    except BaseException:
        sim.stop()
        raise
    try:
        ready = daemon.read_line()
        assert ready.startswith(f"tarvod: serving {daemon_socket}"), ready
        port = int(ready.rsplit(":", 1)[1]) if tcp else None
    except BaseException:
        daemon.stop()
        sim.stop()
        raise
    return System(directory, sim, daemon, daemon_socket, port, secret_file)


def write_secret(path: str, text: bytes, mode: int = 0o600) -> str:
    """Writes a secret file with the given mode; returns its path."""
    with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "wb") as f:
        f.write(text)
    os.chmod(path, mode)
    return path


class FakePeer:
    """A listening socket whose one client is served by script in a thread:
    a daemon that answers as the test wants, or never. join() re-raises
    what the script raised."""

    def __init__(self, listener: socket.socket, script: Callable[[socket.socket], None]) -> None:
        self.listener = listener
        self.listener.listen(4)
        self.listener.settimeout(WAIT)
        self._error: Optional[BaseException] = None
        self._thread = threading.Thread(target=self._serve, args=(script,), daemon=True)
        self._thread.start()

    def _serve(self, script: Callable[[socket.socket], None]) -> None:
        try:
            peer, _ = self.listener.accept()
            with peer:
                peer.settimeout(WAIT)
                script(peer)
        except BaseException as e:  # handed to the test by join()
            self._error = e

    def join(self) -> None:
        self._thread.join(WAIT)
        assert not self._thread.is_alive(), "the fake peer did not finish"
        self.listener.close()
        if self._error is not None:
            raise self._error


def tcp_listener(address: str = "127.0.0.1") -> socket.socket:
    """A TCP socket bound to a free port of the address (IPv4 or IPv6)."""
    listener = socket.socket(socket.AF_INET6 if ":" in address else socket.AF_INET, socket.SOCK_STREAM)
    try:
        listener.bind((address, 0))
    except OSError:
        listener.close()
        raise
    return listener


def unix_listener(path: str) -> socket.socket:
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    return listener


def read_line(peer: socket.socket) -> bytes:
    """One line from the client, with its line feed; b"" when it closed first."""
    data = b""
    while not data.endswith(b"\n"):
        chunk = peer.recv(4096)
        if not chunk:
            break
        data += chunk
    return data


def read_to_end(peer: socket.socket) -> bytes:
    """Everything the client sends until it closes."""
    data = b""
    while chunk := peer.recv(4096):
        data += chunk
    return data
