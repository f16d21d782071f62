"""A client of tarvod, the daemon that serves WLAN test commands to test
stations, for station scripts in Python:

    import tarvo

    with tarvo.connect("/run/tarvod.sock") as handset:
        handset.command("wlan0", "start")
        answer = handset.command("wlan0", "get_channel")
        if answer.ok:
            print("channel", answer.value)
        else:
            print(answer.outcome, answer.reason)

connect() takes a Unix socket's path or tcp:[HOST:]PORT (with the secret
file that proves the client to the daemon); command() sends a structured
request and returns its Answer; plain() sends a plain command line and
returns the reply line's text. Everything that goes wrong with the daemon or
the connection raises a tarvo.Error."""

from __future__ import annotations

from ._build_config import DEFAULT_SECRET_FILE, DEFAULT_SOCKET, VERSION
from .answer import OUTCOMES, Answer, Value
from .connection import ANSWER_MAX_BYTES, DEFAULT_TIMEOUT, Connection, connect
from .endpoint import Endpoint, parse_endpoint
from .errors import AuthError, ConnectError, Error, ProtocolError, Timeout
from .lines import LINE_MAX_BYTES
from .secret_file import read_secret_file

__version__ = VERSION

__all__ = [
    "ANSWER_MAX_BYTES",
    "DEFAULT_SECRET_FILE",
    "DEFAULT_SOCKET",
    "DEFAULT_TIMEOUT",
    "LINE_MAX_BYTES",
    "OUTCOMES",
    "Answer",
    "AuthError",
    "ConnectError",
    "Connection",
    "Endpoint",
    "Error",
    "ProtocolError",
    "Timeout",
    "Value",
    "connect",
    "parse_endpoint",
    "read_secret_file",
]
