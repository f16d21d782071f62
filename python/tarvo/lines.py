"""The lines a client sends to tarvod: a plain command line, whose words the
daemon splits on blanks with double quotes around a word that holds blanks
(tools/tarvod/line.cpp), and a structured request, a JSON object on one line.
Either ends with a line feed and is at most LINE_MAX_BYTES long without it."""

from __future__ import annotations

import json
from collections.abc import Sequence

__all__ = ["LINE_MAX_BYTES", "plain_line", "structured_line"]

# The longest line the daemon takes, its line feed not counted.
LINE_MAX_BYTES = 4096


def _checked(line: str) -> bytes:
    data = line.encode("utf-8", "surrogateescape")
    if len(data) > LINE_MAX_BYTES:
        raise ValueError(f"a line of {len(data)} bytes; the daemon takes at most {LINE_MAX_BYTES}")
    return data + b"\n"


def _plain_word(word: str, first: bool) -> str:
    if not isinstance(word, str):
        raise TypeError(f"a word must be a str, not {type(word).__name__}")
    # The splitter has no escape: a double quote always opens or closes a
    # quoted part, and a line feed or a zero byte ends or spoils the line.
    for c, name in (('"', "a double quote"), ("\n", "a line feed"), ("\0", "a zero byte")):
        if c in word:
            raise ValueError(f"a word cannot hold {name}: {word!r}")
    # Blanks would split the word, an empty word would vanish, a carriage
    # return at the line's end would be dropped, and a line that starts with
    # "{" is taken for a structured request.
    if not word or any(c in word for c in " \t\r") or (first and word.startswith("{")):
        return f'"{word}"'
    return word


def plain_line(words: Sequence[str]) -> bytes:
    """The words as a plain command line that the daemon splits back into
    exactly these words. Raises ValueError for a word holding a double
    quote, a line feed or a zero byte, for a word that is not UTF-8 text,
    and for a line longer than LINE_MAX_BYTES; TypeError for a word that is
    not a str."""
    return _checked(" ".join(_plain_word(w, i == 0) for i, w in enumerate(words)))


def structured_line(request_id: int, words: Sequence[str]) -> bytes:
    """The structured request {"id": request_id, "words": [...]}. Any str is
    sent (the daemon itself answers bad_request for a word it cannot take,
    such as one with a zero byte). Raises ValueError for a line longer than
    LINE_MAX_BYTES, TypeError for a word that is not a str."""
    for w in words:
        if not isinstance(w, str):
            raise TypeError(f"a word must be a str, not {type(w).__name__}")
    return _checked(json.dumps({"id": request_id, "words": list(words)}, separators=(",", ":")))
