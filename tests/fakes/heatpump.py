"""Fakes for the annual heat-pump simulation.

Import as ``from fakes.heatpump import ...``:

* :func:`design_input`: a plain namespace with every attribute the simulation
  reads (defaults of a 10 kW R410A unit), so tests can set values a validated
  model would refuse;
* :class:`FakeCycle`: a ``VaporCompressionCycle`` replacement whose results
  come from functions of the evaporating and condensing temperatures, that
  records every ``solve`` call and raises at chosen points;
* :class:`FakeMap`: a COP map from a ``{(t_out, plr): value}`` dict or a
  function, recording its calls (None where it has no value);
* :class:`FakeWeather`: a weather object whose ``to_bin_table`` returns fixed
  bins per edge list, recording the calls;
* :func:`simulation`: an ``AnnualSimulation`` with its cycle, map (and, when
  given, weather) replaced by fakes.
"""

from __future__ import annotations

import math
import types
from typing import Callable, Iterable, Mapping, Optional, Union

from pelorand.core.weather_data import Bin


def design_input(**overrides) -> types.SimpleNamespace:
    values = dict(
        refrigerant="R410A", seasonal_standards=[], city=None, load_profile=None, evaporating_temp=2.0,
        condensing_temp=45.0, superheat=5.0, subcooling=3.0, isentropic_efficiency=0.7, cooling_capacity=10.0,
    )
    values.update(overrides)
    return types.SimpleNamespace(**values)


def _carnot_like(t_evap: float, t_cond: float) -> tuple[float, float]:
    """(cooling COP, heating COP) of a machine at half the Carnot COP."""
    lift = t_cond - t_evap
    cooling = 0.5 * (t_evap + 273.15) / lift
    return cooling, cooling + 1.0


class FakeCycle:
    """``solve(**kwargs)`` returns a namespace with ``cop``, ``cooling_capacity_kw``,
    ``heating_capacity_kw`` and ``compressor_power_kw``; ``fails`` maps a
    ``(T_evap, T_cond)`` pair to the exception to raise there."""

    def __init__(self, cops: Callable[[float, float], tuple[float, float]] = _carnot_like,
                 fails: Optional[Mapping[tuple[float, float], BaseException]] = None,
                 power: Optional[float] = None):
        self.cops, self.fails, self.power = cops, dict(fails or {}), power
        self.calls: list[dict] = []

    def solve(self, **kwargs):
        self.calls.append(kwargs)
        key = (kwargs["T_evap"], kwargs["T_cond"])
        if key in self.fails:
            raise self.fails[key]
        cooling_cop, heating_cop = self.cops(float(kwargs["T_evap"]), float(kwargs["T_cond"]))
        duty = kwargs.get("Q_evap", 1.0)
        if self.power is not None:
            power = self.power
        else:
            power = duty / cooling_cop if cooling_cop else math.inf
        return types.SimpleNamespace(cop=cooling_cop, cooling_capacity_kw=duty,
                                     heating_capacity_kw=heating_cop * power, compressor_power_kw=power)


class FakeMap:
    """``interp(t_out, plr)`` from a dict keyed by ``(t_out, plr)`` (None when absent) or a function."""

    def __init__(self, values: Union[Mapping, Callable[[float, float], object]]):
        self.values = values
        self.calls: list[tuple] = []

    def interp(self, t_out, plr):
        self.calls.append((t_out, plr))
        if callable(self.values):
            return self.values(t_out, plr)
        return self.values.get((t_out, plr))


class FakeWeather:
    """``to_bin_table(edges, load_fraction_fn=f)`` returns ``tables[len(edges)]`` (copied) and records calls."""

    def __init__(self, heating: Iterable, cooling: Iterable, n_heat_edges: int = 23, n_cool_edges: int = 14):
        self.tables = {n_heat_edges: list(heating), n_cool_edges: list(cooling)}
        self.calls: list[tuple] = []

    def to_bin_table(self, edges, load_fraction_fn):
        self.calls.append((list(edges), load_fraction_fn))
        return list(self.tables[len(edges)])


def bins(*triples) -> list:
    """``[Bin(t_out, hours, load_fraction), ...]``."""
    return [Bin(t, h, f) for t, h, f in triples]


def simulation(annual_module, monkeypatch=None, cycle=None, cop_map=None, weather=None, **input_overrides):
    """An ``AnnualSimulation`` of :func:`design_input` with the given fakes in place
    (``cop_map`` None: no map); ``weather`` needs ``monkeypatch`` for ``load_city``."""
    sim = annual_module.AnnualSimulation(design_input(**input_overrides))
    sim._cycle = cycle if cycle is not None else FakeCycle()
    sim._cop_map = cop_map
    if weather is not None:
        monkeypatch.setattr(annual_module, "load_city", lambda city: weather)
    return sim
