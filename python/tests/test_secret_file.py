"""The secret file as the programs read it: the first line of an owner-only
regular file, 16 to 256 bytes, never waited on and never shown."""

from __future__ import annotations

import os
import threading

import pytest

import tarvo
from daemons import WAIT, write_secret

SECRET = b"0123456789abcdef0123"

TAKEN = [
    # contents, the secret read from them
    (SECRET + b"\n", SECRET),
    (SECRET, SECRET),  # no line feed at the end
    (SECRET + b"\r\n", SECRET),  # one carriage return before it is dropped
    (SECRET + b"\r\r\n", SECRET + b"\r"),
    (SECRET + b"\nsecond line\n", SECRET),
    (b"s" * 16 + b"\n", b"s" * 16),
    (b"s" * 256 + b"\r\n", b"s" * 256),
    (b" \t" + b"s" * 14 + b"\n", b" \t" + b"s" * 14),  # blanks are the secret's own
]


@pytest.mark.parametrize("contents, secret", TAKEN)
def test_secrets_taken(run_dir: str, contents: bytes, secret: bytes) -> None:
    assert tarvo.read_secret_file(write_secret(os.path.join(run_dir, "secret"), contents)) == secret


def test_secret_through_a_symbolic_link(run_dir: str) -> None:
    target = write_secret(os.path.join(run_dir, "secret"), SECRET + b"\n")
    os.symlink(target, os.path.join(run_dir, "link"))
    assert tarvo.read_secret_file(os.path.join(run_dir, "link")) == SECRET


WRONG_LENGTH = "must hold a secret of 16 to 256 bytes on its first line"
REFUSED = [
    # contents, mode, what the message says
    (b"s" * 15 + b"\n", 0o600, WRONG_LENGTH),
    (b"s" * 257 + b"\n", 0o600, WRONG_LENGTH),
    (b"s" * 300, 0o600, WRONG_LENGTH),
    (b"", 0o600, WRONG_LENGTH),
    (b"\n" + SECRET + b"\n", 0o600, WRONG_LENGTH),
    (SECRET[:8] + b"\0" + SECRET[8:] + b"\n", 0o600, WRONG_LENGTH),
    (SECRET + b"\n", 0o640, "nobody but its owner may read or write"),
    (SECRET + b"\n", 0o602, "nobody but its owner may read or write"),
    (SECRET + b"\n", 0o644, "nobody but its owner may read or write"),
]


@pytest.mark.parametrize("contents, mode, message", REFUSED)
def test_secrets_refused(run_dir: str, contents: bytes, mode: int, message: str) -> None:
    path = write_secret(os.path.join(run_dir, "secret"), contents, mode)
    with pytest.raises(tarvo.AuthError) as refused:
        tarvo.read_secret_file(path)
    assert f"the secret file {path} " in str(refused.value) and message in str(refused.value)
    assert SECRET[:8].decode() not in str(refused.value)


def test_what_is_not_a_regular_file(run_dir: str) -> None:
    missing = os.path.join(run_dir, "none")
    with pytest.raises(tarvo.AuthError, match=f"^cannot read the secret file {missing}: No such file or directory$"):
        tarvo.read_secret_file(missing)
    with pytest.raises(tarvo.AuthError, match=f"^the secret file {run_dir} is not a regular file$"):
        tarvo.read_secret_file(run_dir)
    # A FIFO with no writer is refused at once, not waited on.
    fifo = os.path.join(run_dir, "fifo")
    os.mkfifo(fifo, 0o600)
    raised: list[BaseException] = []

    def read() -> None:
        try:
            tarvo.read_secret_file(fifo)
        except BaseException as e:
            raised.append(e)

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    reader.join(WAIT)
    assert not reader.is_alive(), "the secret file's open waited for a writer"
    assert len(raised) == 1 and isinstance(raised[0], tarvo.AuthError)
    assert str(raised[0]) == f"the secret file {fifo} is not a regular file"
