"""Endpoints as the programs take them: Unix socket paths, tcp:[HOST:]PORT
and IPv6 addresses in brackets, and the forms that must be refused."""

from __future__ import annotations

import pytest

import tarvo
from tarvo.endpoint import HOST_MAX_BYTES

GOOD = [
    # text, kind, the path or HOST:PORT as the messages name it, ipv6
    ("/run/tarvod.sock", "unix", "/run/tarvod.sock", False),
    ("relative.sock", "unix", "relative.sock", False),
    ("tcp-like.sock", "unix", "tcp-like.sock", False),
    ("tcp:5000", "tcp", "127.0.0.1:5000", False),
    ("tcp:0", "tcp", "127.0.0.1:0", False),
    ("tcp:65535", "tcp", "127.0.0.1:65535", False),
    ("tcp:007", "tcp", "127.0.0.1:7", False),
    ("tcp:10.0.0.7:5000", "tcp", "10.0.0.7:5000", False),
    ("tcp:handset-3.lab:5000", "tcp", "handset-3.lab:5000", False),
    ("tcp:[::1]:5000", "tcp", "[::1]:5000", True),
    ("tcp:[::]:0", "tcp", "[::]:0", True),
    ("tcp:[fe80::1:2]:80", "tcp", "[fe80::1:2]:80", True),
    ("tcp:[::ffff:127.0.0.1]:7", "tcp", "[::ffff:127.0.0.1]:7", True),
    ("tcp:" + "h" * HOST_MAX_BYTES + ":1", "tcp", "h" * HOST_MAX_BYTES + ":1", False),
    ("p" * 107, "unix", "p" * 107, False),
]


@pytest.mark.parametrize("text, kind, where, ipv6", GOOD)
def test_good_forms(text: str, kind: str, where: str, ipv6: bool) -> None:
    endpoint = tarvo.parse_endpoint(text)
    assert (endpoint.kind, str(endpoint), endpoint.ipv6) == (kind, where, ipv6)


BAD = [
    "",
    "/" + "p" * 107,
    "/" + "é" * 54,  # 109 bytes, 55 characters
    "tcp:",
    "tcp:host:",
    "tcp::5000",
    "tcp:65536",
    "tcp:99999999999999999999",
    "tcp:-1",
    "tcp:+80",
    "tcp: 80",
    "tcp:80 ",
    "tcp:80x",
    "tcp:٣",  # a digit, but not an ASCII one
    "tcp:http",
    "tcp:host:http",
    "tcp:a:b:80",
    "tcp:::1:5000",  # IPv6 only in brackets
    "tcp:[::1]",
    "tcp:[::1]5000",
    "tcp:[::1]:",
    "tcp:[]:5000",
    "tcp:[::1:5000",
    "tcp:[127.0.0.1]:5000",  # brackets hold IPv6 alone
    "tcp:[handset]:5000",
    "tcp:[::1]:[::1]:5000",
    "tcp:a]b:5000",
    "tcp:a[b:5000",
    "tcp:" + "h" * (HOST_MAX_BYTES + 1) + ":5000",
    "/run/tarvod\0.sock",
]


@pytest.mark.parametrize("text", BAD)
def test_bad_forms(text: str) -> None:
    with pytest.raises(ValueError):
        tarvo.parse_endpoint(text)
    # connect refuses it the same way, before it reaches anything.
    with pytest.raises(ValueError):
        tarvo.connect(text)
