"""Where a daemon is reached, written as the programs' options write it: a
Unix socket's PATH, or tcp:[HOST:]PORT with HOST 127.0.0.1 unless given and
an IPv6 address in brackets (tcp:[::1]:5000). The same forms, defaults and
refusals as tarvod, tarvoctl and tarvo-plan (tools/common/endpoint.c)."""

from __future__ import annotations

import dataclasses
import os
import socket

__all__ = ["DEFAULT_HOST", "HOST_MAX_BYTES", "UNIX_PATH_MAX_BYTES", "Endpoint", "parse_endpoint"]

# The host of a TCP endpoint when none is given.
DEFAULT_HOST = "127.0.0.1"
# The longest host name or address taken, in bytes.
HOST_MAX_BYTES = 255
# The room for a path in a Unix socket address, its zero byte included.
UNIX_PATH_MAX_BYTES = 108

_DIGITS = frozenset("0123456789")


@dataclasses.dataclass(frozen=True)
class Endpoint:
    """A parsed endpoint.

    kind is "unix" or "tcp". For "unix", path is the socket's path and host
    is empty; for "tcp", host is a name or an address (an IPv6 address
    without its brackets, ipv6 then true) and port 0 to 65535."""

    kind: str
    path: str = ""
    host: str = ""
    port: int = 0
    ipv6: bool = False

    def __str__(self) -> str:
        """The path, or HOST:PORT with an IPv6 host in brackets, as the
        programs' messages name the endpoint."""
        if self.kind == "unix":
            return self.path
        return f"[{self.host}]:{self.port}" if self.ipv6 else f"{self.host}:{self.port}"


def _byte_length(text: str) -> int:
    return len(os.fsencode(text))


def _port(text: str) -> int | None:
    # Decimal digits alone: no sign, no blank, no service name.
    if not text or not set(text) <= _DIGITS:
        return None
    number = int(text)
    return number if number <= 65535 else None


def _host_port(text: str) -> Endpoint | None:
    """[HOST:]PORT, or None for anything else."""
    ipv6 = False
    if text.startswith("["):
        close = text.find("]")
        if close < 0 or text[close + 1 : close + 2] != ":":
            return None
        host = text[1:close]
        if not host or _byte_length(host) > HOST_MAX_BYTES:
            return None
        try:
            socket.inet_pton(socket.AF_INET6, host)
        except (OSError, ValueError):
            return None
        ipv6 = True
        port_text = text[close + 2 :]
    else:
        colon = text.find(":")
        if colon >= 0:
            host = text[:colon]
            # A second colon is an IPv6 address without its brackets, whose
            # last group could be taken for the port.
            if (
                not host
                or _byte_length(host) > HOST_MAX_BYTES
                or ":" in text[colon + 1 :]
                or "[" in host
                or "]" in host
            ):
                return None
            port_text = text[colon + 1 :]
        else:
            host = DEFAULT_HOST
            port_text = text
    port = _port(port_text)
    if port is None:
        return None
    return Endpoint("tcp", host=host, port=port, ipv6=ipv6)


def parse_endpoint(text: str) -> Endpoint:
    """Parses tcp:[HOST:]PORT, or else the path of a Unix socket.

    Raises ValueError for an empty text, a path that no Unix socket address
    holds (UNIX_PATH_MAX_BYTES or more bytes), "tcp:" without [HOST:]PORT
    after it (an empty HOST or PORT, a service name, a port beyond 65535, an
    IPv6 address outside brackets or anything but one inside them, a HOST of
    more than HOST_MAX_BYTES), and a text holding a zero byte."""
    if "\0" in text:
        raise ValueError(f"an endpoint cannot hold a zero byte: {text!r}")
    if text.startswith("tcp:"):
        endpoint = _host_port(text[4:])
        if endpoint is None:
            raise ValueError(f"tcp: takes [HOST:]PORT (an IPv6 HOST in brackets): {text!r}")
        return endpoint
    if not text:
        raise ValueError("an empty endpoint")
    if _byte_length(text) >= UNIX_PATH_MAX_BYTES:
        raise ValueError(f"socket path too long: {text!r}")
    return Endpoint("unix", path=text)
