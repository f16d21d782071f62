#!/usr/bin/env python3
"""A station script for the simulator: sets a handset's radio up, checks its
readings against limits and prints a verdict per check, then PASS or FAIL.

    examples/station.py [ENDPOINT [SECRET_FILE]]

ENDPOINT is tarvod's Unix socket (the build's by default) or tcp:[HOST:]PORT.
Exit status: 0 every check passed, 1 a check failed, 3 the handset or its
equipment could not be used."""

from __future__ import annotations

import sys
from collections.abc import Callable

import tarvo

# name, the command's words, and the check of its answer
CHECKS: list[tuple[str, list[str], Callable[[tarvo.Answer], bool]]] = [
    ("start the test thread", ["wlan0", "start"], lambda a: a.ok),
    ("set channel 6", ["wlan0", "set_channel", "6"], lambda a: a.ok),
    ("channel reads back", ["wlan0", "get_channel"], lambda a: a.value == 6),
    ("channel 999 is refused", ["wlan0", "set_channel", "999"], lambda a: a.outcome == "radio_refused"),
    ("RSSI within -70..-20 dBm", ["wlan0", "get_rssi"], lambda a: isinstance(a.value, int) and -70 <= a.value <= -20),
    ("set transmit power 20", ["wlan0", "set_tx_power", "20"], lambda a: a.ok),
    ("both power levels 20", ["wlan0", "get_tx_power"], lambda a: a.value == {"level_a": 20, "level_b": 20}),
    ("stop the test thread", ["wlan0", "stop"], lambda a: a.ok),
]

# Outcomes that say the equipment, not the unit, failed.
EQUIPMENT = {"driver_unreachable", "no_answer", "malformed_answer", "tool_failed", "bad_request"}


def main() -> int:
    endpoint = sys.argv[1] if len(sys.argv) > 1 else tarvo.DEFAULT_SOCKET
    secret_file = sys.argv[2] if len(sys.argv) > 2 else None
    failed = 0
    try:
        with tarvo.connect(endpoint, secret_file=secret_file, timeout=10) as handset:
            for name, words, check in CHECKS:
                answer = handset.command(*words)
                if answer.outcome in EQUIPMENT:
                    print(f"ERROR {name}: {answer.outcome}: {answer.reason}")
                    return 3
                passed = check(answer)
                failed += not passed
                print(f"{'pass' if passed else 'FAIL'} {name}: {answer.outcome} {answer.value}")
    except tarvo.Error as e:
        print(f"ERROR {endpoint}: {e}")
        return 3
    print("FAIL" if failed else "PASS")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
