"""The answer to a structured request: the JSON object that tarvod writes on
one line, with the keys id, ok, outcome, exit, signal, status, errno, value,
text, reason and ms (tools/tarvod/structured.cpp), read into an Answer."""

from __future__ import annotations

import dataclasses
import json
from typing import Any, Dict, List, Optional, Union

from .errors import ProtocolError

__all__ = ["OUTCOMES", "Value", "Answer", "parse_answer"]

# What became of a command, as the answer's outcome names it.
OUTCOMES = (
    "ok",  # done, and the radio did what was asked
    "refused",  # the words do not fit the command; nothing reached the driver
    "unknown_command",  # no such command
    "driver_unreachable",  # generic netlink, the family or the simulator cannot be reached
    "driver_error",  # the driver answered with an error (errno)
    "no_answer",  # no answer from the driver in time
    "malformed_answer",  # the driver's answer broke the protocol
    "radio_refused",  # the status word says the radio refused the setting (status)
    "tool_failed",  # the tool could not start, was killed, or could not do its own part
    "bad_request",  # the daemon could not take the request itself; the connection goes on
)

# A command's reading, by its answer kind: an integer for the one-number
# getters and get_debug; {"level_a", "level_b"} for get_tx_power;
# {"rx_end_count", "rx_err_end_count", "fcs_fail_count"} for get_rx_ok;
# "xx:xx:xx:xx:xx:xx" for get_mac; a list of integers for get_reg; None for
# commands that set or act.
Value = Union[int, str, List[int], Dict[str, int], None]


@dataclasses.dataclass(frozen=True)
class Answer:
    """What became of one structured request.

    ok       True only for outcome "ok".
    outcome  one of OUTCOMES: what became of the command.
    value    the reading (see Value); None for commands that set or act,
             and for every outcome but "ok" and "radio_refused".
    status   the status word of a command that sets or acts (0 done), or
             None; for "radio_refused" the word that refused.
    text     the tool's result lines, whole (up to 4 KiB); "" when the tool
             did not run.
    reason   why, for every outcome but "ok" (None then).
    exit     the tool's exit code, or None when it did not exit.
    signal   the signal that ended the tool, or None.
    errno    the driver's errno of a "driver_error" (negative), or None.
    ms       how long the daemon took over the request, in milliseconds.
    id       the request's id, echoed."""

    ok: bool
    outcome: str
    value: Value
    status: Optional[int]
    text: str
    reason: Optional[str]
    exit: Optional[int]
    signal: Optional[int]
    errno: Optional[int]
    ms: int
    id: Any


# The keys of every answer, in the order the daemon writes them.
_KEYS = ("id", "ok", "outcome", "exit", "signal", "status", "errno", "value", "text", "reason", "ms")


def _is_int(v: object) -> bool:
    return isinstance(v, int) and not isinstance(v, bool)


def _is_value(v: object) -> bool:
    if v is None or isinstance(v, str) or _is_int(v):
        return True
    if isinstance(v, list):
        return all(_is_int(w) for w in v)
    if isinstance(v, dict):
        return all(isinstance(k, str) and _is_int(w) for k, w in v.items())
    return False


def _nullable_int(j: Dict[str, Any], key: str, text: str) -> Optional[int]:
    v: object = j.get(key)
    if v is None:
        return None
    if isinstance(v, int) and not isinstance(v, bool):
        return v
    raise ProtocolError(f'the answer\'s "{key}" is not an integer or null: {text[:200]!r}')


def parse_answer(text: str) -> Answer:
    """Reads one structured answer (without its zero byte). Raises
    ProtocolError for anything but a JSON object carrying all the keys
    above with values of their types; keys besides them are ignored."""
    try:
        j = json.loads(text)
    except ValueError:
        j = None
    if not isinstance(j, dict):
        raise ProtocolError(f"the daemon's answer is not a structured one: {text[:200]!r}")
    missing = [k for k in _KEYS if k not in j]
    if missing:
        raise ProtocolError(f"the answer lacks {', '.join(missing)}: {text[:200]!r}")
    ok, outcome, value, result_text, reason, ms = (j[k] for k in ("ok", "outcome", "value", "text", "reason", "ms"))
    if (
        not isinstance(ok, bool)
        or not isinstance(outcome, str)
        or ok != (outcome == "ok")
        or not _is_value(value)
        or not isinstance(result_text, str)
        or not (reason is None or isinstance(reason, str))
        or not _is_int(ms)
    ):
        raise ProtocolError(f"the answer's keys do not have their types: {text[:200]!r}")
    return Answer(
        ok=ok,
        outcome=outcome,
        value=value,
        status=_nullable_int(j, "status", text),
        text=result_text,
        reason=reason,
        exit=_nullable_int(j, "exit", text),
        signal=_nullable_int(j, "signal", text),
        errno=_nullable_int(j, "errno", text),
        ms=ms,
        id=j["id"],
    )
