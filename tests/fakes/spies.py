"""A call-recording stand-in for any callable."""

from __future__ import annotations

from typing import Any, Callable, Optional

_UNSET = object()


class Spy:
    """Record every call as ``(args, kwargs)``; return ``returns``, or delegate to ``wraps``, or raise ``raises``."""

    def __init__(self, wraps: Optional[Callable] = None, returns: Any = _UNSET, raises: Optional[BaseException] = None):
        self.wraps, self.returns, self.raises = wraps, returns, raises
        self.calls: list[tuple[tuple, dict]] = []

    def __call__(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        if self.raises is not None:
            raise self.raises
        if self.returns is not _UNSET:
            return self.returns
        if self.wraps is not None:
            return self.wraps(*args, **kwargs)
        return None

    @property
    def call_count(self) -> int:
        return len(self.calls)
