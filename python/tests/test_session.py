"""The client against real daemons on the Unix socket: structured requests
and their answers, plain lines and their quoting, and the connection's
life."""

from __future__ import annotations

import os
import subprocess
import sys
from typing import Any

import pytest

import tarvo
from daemons import EXAMPLES, RESULT_LOG, WAIT, System

# words, then the answer's attributes, in the order sent on one connection
# to a radio in its power-on state.
ANSWERS: list[tuple[tuple[str, ...], dict[str, Any]]] = [
    (("wlan0", "start"), dict(ok=True, outcome="ok", status=0, value=None, reason=None, exit=0,
                              text="ret: status 0 :end\n")),
    (("wlan0", "set_channel", "6"), dict(ok=True, outcome="ok", status=0, value=None)),
    (("wlan0", "get_channel"), dict(ok=True, outcome="ok", status=None, value=6, text="ret: 6 :end\n")),
    (("wlan0", "set_tx_power", "20"), dict(ok=True, status=0)),
    (("wlan0", "get_tx_power"), dict(ok=True, value={"level_a": 20, "level_b": 20})),
    (("wlan0", "set_mac", "00:22:33:44:55:66"), dict(ok=True, status=0)),
    (("wlan0", "get_mac"), dict(ok=True, value="00:22:33:44:55:66")),
    (("wlan0", "set_reg", "rf", "0x10", "0x1234"), dict(ok=True, status=0)),
    (("wlan0", "get_reg", "rf", "0x10", "2"), dict(ok=True, value=[0x1234, 0])),
    (("wlan0", "get_rx_ok"), dict(ok=True, value={"rx_end_count": 0, "rx_err_end_count": 0, "fcs_fail_count": 0})),
    # Refused by the strict words: nothing is run.
    (("wlan0", "set_channel", "6abc"), dict(ok=False, outcome="refused", status=None, value=None, exit=None,
                                            text="", reason='set_channel: "6abc" is not a decimal number')),
    (("wlan0", "get_channel"), dict(ok=True, value=6)),
    # Run, and refused by the radio's status word.
    (("wlan0", "set_channel", "999"), dict(ok=False, outcome="radio_refused", status=2, exit=0,
                                           reason="the radio refused set_channel with status 2")),
    (("wlan0", "no_such"), dict(ok=False, outcome="unknown_command", reason="no such command: no_such")),
    # The daemon cannot take the request itself; the connection goes on.
    (("wlan0", "set_debug", "a\0b", "1"), dict(ok=False, outcome="bad_request", exit=None, value=None,
                                               reason="a word cannot hold a zero byte")),
    (("wlan0",) * 65, dict(ok=False, outcome="bad_request", reason="the request has more than 64 words")),
    (("wlan0", "get_channel"), dict(ok=True, value=6)),
]


def test_structured_answers(system: System) -> None:
    with tarvo.connect(system.socket, timeout=WAIT) as handset:
        for words, expected in ANSWERS:
            answer = handset.command(*words)
            got = {key: getattr(answer, key) for key in expected}
            assert got == expected, words[:4]
            assert (answer.reason is None) == answer.ok and answer.ms >= 0, words[:4]
        # Each request carries its own id, counted on the connection.
        assert handset.command("wlan0", "get_channel").id == len(ANSWERS) + 1


def result_log() -> str:
    with open(RESULT_LOG, newline="") as log:
        return log.read()


def test_plain_lines(system: System) -> None:
    with tarvo.connect(system.socket, timeout=WAIT) as handset:
        assert handset.plain("wlan0", "start") == "OK return value: 0"
        # The plain path reads 6abc as 6; the reply line says nothing of it.
        assert handset.plain("wlan0", "set_channel", "6abc") == "OK return value: 0"
        assert handset.command("wlan0", "get_channel").value == 6
        assert handset.plain("wlan0", "set_reg", "rf", "0x10", "0x1234") == "OK return value: 0"
        assert handset.plain("wlan0", "get_reg", "rf", "0x10", "1") == "OK reg values is :\n0x00001234\t\n"
        # A word with blanks reaches the tool whole.
        assert handset.plain("wlan0", "no such\tcommand") == "FAIL return value: 768"
        assert result_log() == "ret: unknown command no such\tcommand :end\n"
        # So does a carriage return at the line's end, which the daemon
        # would drop from an unquoted line.
        assert handset.plain("wlan0", "no_such\r") == "FAIL return value: 768"
        assert result_log() == "ret: unknown command no_such\r :end\n"
        # An empty word stays a word: set_channel gets two and refuses them.
        assert handset.plain("wlan0", "set_channel", "", "6") == "FAIL return value: 512"
        # A first word that starts with "{" is a plain word, not a request.
        assert handset.plain("{wlan0}", "start") == "FAIL invalid cmd or cmd format"
        assert handset.plain("help", "get_channel").startswith("Usage:")
        # Words that cannot be sent are refused before anything is sent,
        # and the connection goes on.
        for word in ('say "hi"', "two\nlines", "zero\0byte"):
            with pytest.raises(ValueError):
                handset.plain("wlan0", "set_debug", word, "1")
        with pytest.raises(ValueError):
            handset.plain("wlan0", "x" * tarvo.LINE_MAX_BYTES)
        with pytest.raises(ValueError):
            handset.command("wlan0", "x" * tarvo.LINE_MAX_BYTES)
        with pytest.raises(TypeError):
            handset.plain("wlan0", "set_channel", 6)  # type: ignore[arg-type]
        assert not handset.closed
        assert handset.plain("wlan0", "stop") == "OK return value: 0"


def test_connection_life(system: System, run_dir: str) -> None:
    with tarvo.connect(system.socket, timeout=WAIT) as handset:
        assert handset.command("wlan0", "start").ok
    assert handset.closed
    with pytest.raises(tarvo.ConnectError, match="the connection is closed"):
        handset.command("wlan0", "start")
    handset.close()  # again: nothing happens

    missing = os.path.join(run_dir, "none.sock")
    with pytest.raises(tarvo.ConnectError, match=f"^cannot connect to {missing}: No such file or directory$"):
        tarvo.connect(missing)
    for timeout in (0, -1, float("nan"), float("inf")):
        with pytest.raises(ValueError):
            tarvo.connect(system.socket, timeout=timeout)

    # A daemon that stops closes its clients' connections.
    handset = tarvo.connect(system.socket, timeout=WAIT)
    assert handset.plain("wlan0", "stop") == "OK return value: 0"
    assert system.daemon.stop() == 0
    with pytest.raises(tarvo.ConnectError, match="the daemon closed the connection"):
        handset.command("wlan0", "get_channel")
    assert handset.closed


def test_station_example(system: System) -> None:
    station = subprocess.run(
        [sys.executable, os.path.join(EXAMPLES, "station.py"), system.socket],
        capture_output=True,
        text=True,
        timeout=WAIT * 3,
    )
    assert station.returncode == 0, station.stdout + station.stderr
    assert station.stdout.splitlines()[-1] == "PASS"
