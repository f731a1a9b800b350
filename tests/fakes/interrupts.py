"""Ctrl-C from outside, signal handlers and a second thread, for tests of long native loops.

A loop that holds the GIL stops every Python thread, so the SIGINT comes
from another process; a loop that releases the GIL lets a ticking thread run.
A signal that arrives while C code runs has its handler run at the next
instruction the interpreter executes.
"""

from __future__ import annotations

import contextlib
import os
import signal
import subprocess
import threading
import time

import pytest


@contextlib.contextmanager
def sigint_after(seconds: float):
    """Send this process a real SIGINT ``seconds`` after entering the block."""
    killer = subprocess.Popen(["sh", "-c", f"sleep {seconds}; kill -INT {os.getpid()}"])
    try:
        yield
    finally:
        killer.wait()


@contextlib.contextmanager
def ticking_thread(interval: float = 0.01):
    """Run a thread that records ``time.perf_counter()`` every ``interval`` s; yields the list."""
    ticks: list[float] = []
    stop = threading.Event()

    def tick():
        while not stop.is_set():
            ticks.append(time.perf_counter())
            stop.wait(interval)

    thread = threading.Thread(target=tick)
    thread.start()
    try:
        yield ticks
    finally:
        stop.set()
        thread.join()


@contextlib.contextmanager
def signal_handler(signum: int, handler):
    """Handle ``signum`` with ``handler`` inside the block; the previous handler is restored."""
    previous = signal.signal(signum, handler)
    try:
        yield
    finally:
        signal.signal(signum, previous)


@contextlib.contextmanager
def alarm_after(seconds: float, handler):
    """Run ``handler`` on a SIGALRM ``seconds`` after entering the block.

    The previous handler and timer are restored; the test is skipped where
    no interval timer can be armed.
    """
    if not hasattr(signal, "setitimer"):
        pytest.skip("no interval timer on this platform")
    with signal_handler(signal.SIGALRM, handler):
        try:
            previous = signal.setitimer(signal.ITIMER_REAL, seconds)
        except OSError as error:  # signal.ItimerError
            pytest.skip(f"the interval timer cannot be armed: {error}")
        try:
            yield
        finally:
            signal.setitimer(signal.ITIMER_REAL, *previous)
