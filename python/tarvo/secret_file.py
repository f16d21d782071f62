"""Reading the secret that proves a TCP client to tarvod: the first line of
an owner-only regular file, read as tarvoctl and tarvo-plan read it
(tools/common/secret_file.c)."""

from __future__ import annotations

import os
import stat

from .errors import AuthError

__all__ = ["SECRET_MIN_BYTES", "SECRET_MAX_BYTES", "read_secret_file"]

# The shortest and longest secret that a file may hold.
SECRET_MIN_BYTES = 16
SECRET_MAX_BYTES = 256


def read_secret_file(path: str) -> bytes:
    """Returns the secret: the file's first line without its line feed, and
    without a carriage return before it, as bytes.

    The file is opened without blocking, so a FIFO or a device at the path is
    refused rather than waited on. Raises AuthError, whose message names the
    path and never the secret, when the file cannot be opened or read, is not
    a regular file, may be read or written by anyone but its owner, or its
    first line is shorter than SECRET_MIN_BYTES, longer than
    SECRET_MAX_BYTES or holds a zero byte."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_CLOEXEC | os.O_NONBLOCK | os.O_NOCTTY)
    except OSError as e:
        raise AuthError(f"cannot read the secret file {path}: {e.strerror}") from None
    try:
        try:
            st = os.fstat(fd)
        except OSError as e:
            raise AuthError(f"cannot read the secret file {path}: {e.strerror}") from None
        if not stat.S_ISREG(st.st_mode):
            raise AuthError(f"the secret file {path} is not a regular file")
        if st.st_mode & 0o077:
            raise AuthError(f"the secret file {path} must be a file that nobody but its owner may read or write")
        # Room for the longest secret, a carriage return and the line feed:
        # what lies beyond cannot make a longer first line acceptable.
        room = SECRET_MAX_BYTES + 2
        data = b""
        while len(data) < room and b"\n" not in data:
            try:
                chunk = os.read(fd, room - len(data))
            except OSError as e:
                raise AuthError(f"cannot read the secret file {path}: {e.strerror}") from None
            if not chunk:
                break
            data += chunk
    finally:
        os.close(fd)
    line = data.split(b"\n", 1)[0]
    if line.endswith(b"\r"):
        line = line[:-1]
    if not SECRET_MIN_BYTES <= len(line) <= SECRET_MAX_BYTES or b"\0" in line:
        raise AuthError(
            f"the secret file {path} must hold a secret of {SECRET_MIN_BYTES} to {SECRET_MAX_BYTES} bytes"
            " on its first line"
        )
    return line
