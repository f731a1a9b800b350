"""Numbers whose conversion runs Python code, for tests of native code that
must hold what it reads while it converts it.

Import as ``from fakes.conversions import Converting``.
"""

from __future__ import annotations

import sys
from typing import Callable


class Converting:
    """``float()`` of it runs ``action()`` (empty a list, delete the dict entry
    holding it, resize an array...), then gives ``value``.

    ``refcounts`` records ``sys.getrefcount(self)`` after each action: what
    still holds the object while it is being converted.
    """

    def __init__(self, value: float = 0.0, action: Callable[[], object] = lambda: None):
        self.value = value
        self.action = action
        self.refcounts: list[int] = []

    def __float__(self) -> float:
        self.action()
        self.refcounts.append(sys.getrefcount(self))
        return float(self.value)
