"""Schedule templates of a user's own, put in the compiled envelope's table and
in the plain-Python one (``tests/reference``), both restored afterwards."""

from __future__ import annotations

import contextlib

import reference.building_envelope as reference
from pelorand.core.building_envelope import SCHEDULE_TEMPLATES

# A laboratory in use around the clock on weekdays, a skeleton crew at the
# weekend: lists, ints and floats, as a user writes them.
LAB = ([0.4] * 7 + [0.8, 1, 1, 1, 1, 0.7, 1, 1, 1, 1, 0.9, 0.6] + [0.4] * 5, [0.2] * 24, 25)

TABLES = (SCHEDULE_TEMPLATES, reference.SCHEDULE_TEMPLATES)


class Acting(float):
    """A fraction whose float() first runs ``action`` (e.g. on the table it sits in)."""

    def __new__(cls, value, action):
        self = super().__new__(cls, value)
        self.action = action
        return self

    def __float__(self):
        self.action()
        return self.real


def replaced_by_its_own_value(table):
    """A "lab" template whose values, once converted, make "lab" the hotel's template."""
    return [Acting(0.5, lambda: table.__setitem__("lab", table["hotel"]))] * 24, [0.2] * 24, 10.0


@contextlib.contextmanager
def user_schedules(**templates):
    """Both tables with ``templates`` added (or replacing built-in ones) for
    the block; each table is then emptied and refilled as it was, so the dicts
    the services hold stay the same objects. A callable template is called
    with the table it goes into (for templates that act on their table)."""
    saved = [dict(table) for table in TABLES]
    try:
        for table in TABLES:
            table.update({name: t(table) if callable(t) else t for name, t in templates.items()})
        yield
    finally:
        for table, before in zip(TABLES, saved):
            table.clear()
            table.update(before)
