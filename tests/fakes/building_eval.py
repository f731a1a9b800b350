"""Fakes for the building evaluation modules (energy, compliance, design, scans).

* :class:`FakeSystemModel`: an ``HVACSystemModel`` replacement whose
  efficiency comes from a function and whose constructions and calls are
  recorded on the class (use :func:`fake_system_model` to get a fresh class);
* :func:`bins`: ``Bin`` records from ``(t_out, hours, load_fraction)`` triples;
* :class:`FakeStandards`: a ``load_standard`` replacement serving the packaged
  tables with overrides, recording every table name asked for;
* :func:`limits`: a five-key zone entry with every limit set to one value
  unless overridden;
* :class:`FakeDesign`: a cheap ``hvac_design`` for scans and optimisation.
"""

from __future__ import annotations

import copy
import types
from typing import Any, Callable, Mapping, Optional

from pelorand.config.standards import StandardTable, load_standard
from pelorand.core.weather_data import Bin


class FakeSystemModel:
    """Records ``(kwargs)`` of each construction in ``created`` and ``(fraction, t_out)`` of
    each efficiency call in ``calls``; the efficiency is ``cop(fraction, t_out)``."""

    created: list = []
    calls: list = []
    cop: Callable[[float, float], float] = staticmethod(lambda fraction, t_out: 2.0)

    def __init__(self, **kwargs):
        type(self).created.append(kwargs)

    def system_efficiency(self, fraction, t_out):
        type(self).calls.append((fraction, t_out))
        return type(self).cop(fraction, t_out)


def fake_system_model(cop: Callable[[float, float], float] = lambda fraction, t_out: 2.0) -> type:
    """A fresh :class:`FakeSystemModel` subclass with its own records and efficiency function."""
    return type("FakeSystemModel", (FakeSystemModel,), {"created": [], "calls": [], "cop": staticmethod(cop)})


def bins(*triples) -> list:
    """``[Bin(t_out, hours, load_fraction), ...]``."""
    return [Bin(t, h, f) for t, h, f in triples]


def limits(value: float = 1.0, **overrides) -> dict:
    """A limits entry with every one of the five keys at ``value``, then ``overrides``."""
    keys = ("wall_u_max", "roof_u_max", "window_u_max", "window_shgc_max", "eui_max_kwh_m2")
    return {**{k: value for k in keys}, **overrides}


class FakeStandards:
    """``load_standard`` replacement: the packaged table, with ``data`` replaced by
    ``tables[name]`` when given (deep-copied per call); names asked for go to ``calls``."""

    def __init__(self, tables: Optional[Mapping[str, Any]] = None):
        self.tables = dict(tables or {})
        self.calls: list[str] = []

    def __call__(self, name):
        self.calls.append(name)
        real = load_standard(name)
        if name not in self.tables:
            return real
        return StandardTable(copy.deepcopy(self.tables[name]), real.version, real.source, real.reference)


class FakeDesign:
    """A cheap ``hvac_design``: energy and peaks from the candidate's wall U,
    window SHGC and COP; candidates recorded in ``calls``; ``raises`` makes it fail."""

    def __init__(self, raises: Optional[BaseException] = None):
        self.calls: list = []
        self.raises = raises

    @staticmethod
    def values(candidate) -> tuple[float, float, float, float]:
        wall_u = max((w.u_value() for w in candidate.walls), default=0.0)
        shgc = candidate.windows[0].shgc if candidate.windows else 0.0
        energy = 1.0e4 * wall_u + 2.0e4 * shgc + 1.0e5 / candidate.system_cop
        return energy, energy / candidate.floor_area_m2, 50.0 + 100.0 * shgc, 30.0 + 20.0 * wall_u

    def __call__(self, candidate):
        self.calls.append(candidate)
        if self.raises is not None:
            raise self.raises
        energy, eui, peak_cooling, peak_heating = self.values(candidate)
        return types.SimpleNamespace(annual_total_energy_kwh=energy, eui_kwh_m2=eui,
                                     peak_cooling_load_kw=peak_cooling, peak_heating_load_kw=peak_heating)
