"""The client against peers that are not a sound daemon: one that never
answers, answers too long or out of turn, or breaks the structured
answer's form."""

from __future__ import annotations

import json
import os
import socket
import threading
from collections.abc import Callable

import pytest

import tarvo
from daemons import WAIT, FakePeer, read_line, unix_listener

# An answer of tarvod's form to request 1.
SOUND = {"id": 1, "ok": True, "outcome": "ok", "exit": 0, "signal": None, "status": None, "errno": None,
         "value": 6, "text": "ret: 6 :end\n", "reason": None, "ms": 1}


def answering(*answers: bytes) -> Callable[[socket.socket], None]:
    """A script that answers each line the client sends with the next of
    answers, as they are (zero bytes included), then waits for it to close."""

    def script(peer: socket.socket) -> None:
        for answer in answers:
            assert read_line(peer)
            peer.sendall(answer)
        while peer.recv(4096):
            pass

    return script


def test_a_peer_that_never_answers(run_dir: str) -> None:
    # Held open and never read: the connection is taken by the queue.
    path = os.path.join(run_dir, "silent.sock")
    with unix_listener(path) as listener:
        listener.listen(1)
        handset = tarvo.connect(path, timeout=WAIT)
        with pytest.raises(tarvo.Timeout, match=r"no answer within 0\.2 s"):
            handset.command("wlan0", "get_channel", timeout=0.2)
        # A late answer would be taken for the next one's.
        assert handset.closed
        handset = tarvo.connect(path, timeout=0.2)
        with pytest.raises(TimeoutError):
            handset.plain("wlan0", "start")


def test_a_full_queue(run_dir: str) -> None:
    # A Unix socket whose queue is full refuses at once; the client tries
    # again until its deadline.
    path = os.path.join(run_dir, "full.sock")
    with unix_listener(path) as listener:
        listener.listen(0)
        fillers: list[socket.socket] = []
        try:
            while True:
                filler = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                filler.setblocking(False)
                try:
                    filler.connect(path)
                except BlockingIOError:
                    filler.close()
                    break
                fillers.append(filler)
                assert len(fillers) < 100, "the queue never filled"
            full = rf"^cannot connect to {path}: its queue stayed full for 0\.2 s$"
            with pytest.raises(tarvo.ConnectError, match=full):
                tarvo.connect(path, timeout=0.2)
            # Room made while it tries: it gets in.
            connected: list[tarvo.Connection] = []
            trying = threading.Thread(target=lambda: connected.append(tarvo.connect(path, timeout=WAIT)))
            trying.start()
            listener.accept()[0].close()
            trying.join(WAIT)
            assert len(connected) == 1
            connected[0].close()
        finally:
            for filler in fillers:
                filler.close()


def test_the_answer_cap(run_dir: str) -> None:
    longest = b"x" * tarvo.ANSWER_MAX_BYTES
    path = os.path.join(run_dir, "long.sock")
    peer = FakePeer(unix_listener(path), answering(longest + b"\0", longest + b"y\0"))
    with tarvo.connect(path, timeout=WAIT) as handset:
        assert handset.plain("wlan0", "get_channel") == longest.decode()
        with pytest.raises(tarvo.ProtocolError, match=f"an answer longer than {tarvo.ANSWER_MAX_BYTES} bytes"):
            handset.plain("wlan0", "get_channel")
        assert handset.closed
    peer.join()


STRUCTURED_FAULTS = [
    # the answer, what the error says
    (b"FAIL unknown command\0", "not a structured one"),
    (b"[1, 2]\0", "not a structured one"),
    (b"{\"id\": 1, \0", "not a structured one"),
    (json.dumps({**SOUND, "id": 7}).encode() + b"\0", "answer is to request 7, not to request 1"),
    (json.dumps({**SOUND, "id": None}).encode() + b"\0", "answer is to request None"),
    (json.dumps({k: v for k, v in SOUND.items() if k != "outcome"}).encode() + b"\0", "lacks outcome"),
    (json.dumps({k: v for k, v in SOUND.items() if k not in ("errno", "ms")}).encode() + b"\0", "lacks errno, ms"),
    (json.dumps({**SOUND, "ok": 1}).encode() + b"\0", "do not have their types"),
    (json.dumps({**SOUND, "ok": False}).encode() + b"\0", "do not have their types"),
    (json.dumps({**SOUND, "value": [1, "2"]}).encode() + b"\0", "do not have their types"),
    (json.dumps({**SOUND, "status": True}).encode() + b"\0", '"status" is not an integer'),
    # Two answers to one request: the second one came unasked.
    (json.dumps(SOUND).encode() + b"\0OK\0", "an answer came that no request asked for"),
]


@pytest.mark.parametrize("answer, message", STRUCTURED_FAULTS)
def test_structured_answers_out_of_form(run_dir: str, answer: bytes, message: str) -> None:
    path = os.path.join(run_dir, "fake.sock")
    peer = FakePeer(unix_listener(path), answering(answer))
    with tarvo.connect(path, timeout=WAIT) as handset:
        with pytest.raises(tarvo.ProtocolError, match=message):
            handset.command("wlan0", "get_channel")
            handset.command("wlan0", "get_channel")
        assert handset.closed
    peer.join()


def test_a_sound_answer_from_a_fake_peer(run_dir: str) -> None:
    # The fake's answers are taken when they have the daemon's form, extra
    # keys and all, and the request is the JSON line the daemon reads.
    path = os.path.join(run_dir, "fake.sock")
    lines: list[bytes] = []

    def script(peer: socket.socket) -> None:
        lines.append(read_line(peer))
        peer.sendall(json.dumps({**SOUND, "later": "key"}).encode() + b"\0")
        assert not peer.recv(1)

    peer = FakePeer(unix_listener(path), script)
    with tarvo.connect(path, timeout=WAIT) as handset:
        answer = handset.command("wlan0", "set_debug", 'a "b"\\', "é")
    peer.join()
    assert (answer.ok, answer.value, answer.text) == (True, 6, "ret: 6 :end\n")
    assert lines == [b'{"id":1,"words":["wlan0","set_debug","a \\"b\\"\\\\","\\u00e9"]}\n']
