"""Packaged performance map of an air-source heat pump: COP by outdoor temperature and part load.

The map (packaged table "heat_pump_cop_map") lists the COP of a reversible
unit on rectangular grids of outdoor temperature and part-load ratio, one
grid per mode: heating COPs at the EN 14825 heating test temperatures
(-7, 2, 7 and 12 degC) and cooling EERs at the cooling test temperatures
(20, 25, 30 and 35 degC), each at 25, 50, 75 and 100 % capacity.

``CopMap.interp(t_out, plr)`` interpolates bilinearly inside the grid whose
temperature range holds ``t_out``; a part-load ratio outside the grid's
range takes the nearest row (below its lowest capacity the unit cycles at
it). Outside every temperature range (colder than the heating grid, between
the two grids, hotter than the cooling grid) the map has no value and gives
None: the caller then uses its cycle model. Temperature ranges must not
overlap, so a point has at most one value.
"""

from __future__ import annotations

import math
from typing import Optional

import numpy as np

from pelorand.data.thermal_data_loader import ThermalDataError, load_thermal_table

__all__ = ["CopMap", "COP_MAP_TABLE"]

COP_MAP_TABLE = "heat_pump_cop_map"


class _Grid:
    def __init__(self, mode: str, points: dict[tuple[float, float], float]) -> None:
        self.mode = mode
        self.t = np.array(sorted({t for t, _ in points}))
        self.plr = np.array(sorted({p for _, p in points}))
        missing = [(t, p) for t in self.t for p in self.plr if (t, p) not in points]
        if missing:
            raise ValueError(f"COP map {mode!r} is not a full grid: no value at (t_out, plr) = {missing[0]!r}")
        if self.t.size < 2 or self.plr.size < 1:
            raise ValueError(f"COP map {mode!r} needs at least two temperatures")
        self.cop = np.array([[points[(t, p)] for p in self.plr] for t in self.t])

    def covers(self, t: float) -> bool:
        return self.t[0] <= t <= self.t[-1]

    def at(self, t: float, plr: float) -> float:
        p = min(max(plr, self.plr[0]), self.plr[-1])
        along_plr = np.array([np.interp(p, self.plr, row) for row in self.cop])
        return float(np.interp(t, self.t, along_plr))


class CopMap:
    """COP map of one unit (see the module docstring); build it with :meth:`from_rows` or :meth:`from_packaged`."""

    def __init__(self, grids: list[_Grid]) -> None:
        ordered = sorted(grids, key=lambda g: g.t[0])
        for low, high in zip(ordered, ordered[1:]):
            if high.t[0] <= low.t[-1]:
                raise ValueError(f"COP map grids {low.mode!r} and {high.mode!r} overlap in outdoor temperature")
        self._grids = ordered

    @classmethod
    def from_rows(cls, rows) -> "CopMap":
        """A map from rows with "mode", "t_out_c", "plr" and "cop" (COP > 0, all finite)."""
        by_mode: dict[str, dict[tuple[float, float], float]] = {}
        for index, row in enumerate(rows):
            t, plr, cop = (float(row[key]) for key in ("t_out_c", "plr", "cop"))
            if not (math.isfinite(t) and math.isfinite(plr) and math.isfinite(cop)) or cop <= 0.0 or not 0.0 < plr <= 1.0:
                raise ValueError(f"COP map row {index} is not a COP > 0 at a finite temperature and a part-load "
                                 f"ratio in (0, 1]: {row!r}")
            by_mode.setdefault(str(row["mode"]), {})[(t, plr)] = cop
        return cls([_Grid(mode, points) for mode, points in by_mode.items()])

    @classmethod
    def from_packaged(cls) -> Optional["CopMap"]:
        """The packaged map, or None when the table loader has no map."""
        try:
            rows = load_thermal_table(COP_MAP_TABLE)
        except ThermalDataError:
            return None
        return cls.from_rows(rows)

    @property
    def ranges(self) -> dict[str, tuple[float, float]]:
        """Outdoor-temperature range (degC) of each mode's grid."""
        return {g.mode: (float(g.t[0]), float(g.t[-1])) for g in self._grids}

    def interp(self, t_out: float, plr: float) -> Optional[float]:
        """COP at outdoor temperature ``t_out`` (degC) and part-load ratio ``plr``, or None off the map."""
        t, p = float(t_out), float(plr)
        if not (math.isfinite(t) and math.isfinite(p)):
            raise ValueError(f"COP map point must be finite, got t_out = {t!r}, plr = {p!r}")
        for grid in self._grids:
            if grid.covers(t):
                return grid.at(t, p)
        return None
