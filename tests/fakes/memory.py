"""Runs that need more memory than the machine has."""

from __future__ import annotations

import os
import subprocess
import sys


def run_with_failing_allocations(code: str) -> str:
    """Run ``code`` in a fresh interpreter (same environment, so the same build)
    where an allocation the machine cannot satisfy fails instead of stopping the
    sanitizer build; return its printed output, stripped."""
    env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":allocator_may_return_null=1")
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    return out.stdout.strip()
