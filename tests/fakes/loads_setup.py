"""Build a BuildingLoads calculator on fake weather (and optionally a fake envelope)."""

from __future__ import annotations

from fakes.buildings import typical_office
from fakes.weather import LoadCitySpy


def loads_on(monkeypatch, weather, envelope=None, building=None, **overrides):
    """``BuildingLoads`` of ``building`` (default: a typical office with ``overrides``) on ``weather``.

    Returns ``(calc, spy)``: ``load_city`` is replaced by a recording spy, and
    ``envelope``, when given, replaces the module's ``EnvelopeModel``.
    """
    from pelorand.suites.thermal.building_hvac import loads

    spy = LoadCitySpy(weather)
    monkeypatch.setattr(loads, "load_city", spy)
    if envelope is not None:
        monkeypatch.setattr(loads, "EnvelopeModel", envelope)
    calc = loads.BuildingLoads(building if building is not None else typical_office(**overrides))
    return calc, spy
