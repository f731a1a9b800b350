"""Ctrl-C from outside and a second thread, for tests of long native loops.

A loop that holds the GIL stops every Python thread, so the SIGINT comes
from another process; a loop that releases the GIL lets a ticking thread run.
"""

from __future__ import annotations

import contextlib
import os
import subprocess
import threading
import time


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
