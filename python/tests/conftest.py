"""Fixtures of the client's tests: a private directory under /tmp (a Unix
socket's path is short) and the running system in it."""

from __future__ import annotations

import os
import shutil
import tempfile
from collections.abc import Iterator

import pytest

from daemons import RESULT_LOG, System, start_system


@pytest.fixture
def run_dir() -> Iterator[str]:
    directory = tempfile.mkdtemp(prefix="tarvo-py-")
    yield directory
    shutil.rmtree(directory, ignore_errors=True)


def _system(directory: str, tcp: bool) -> Iterator[System]:
    system = start_system(directory, tcp)
    try:
        yield system
    finally:
        system.stop()
        if os.path.exists(RESULT_LOG):
            os.unlink(RESULT_LOG)


@pytest.fixture
def system(run_dir: str) -> Iterator[System]:
    """tarvo-sim and tarvod on a Unix socket, the radio in its power-on state."""
    yield from _system(run_dir, tcp=False)


@pytest.fixture
def tcp_system(run_dir: str) -> Iterator[System]:
    """The same with tarvod also on TCP, its secret file created by it."""
    yield from _system(run_dir, tcp=True)
