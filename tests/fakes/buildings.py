"""Building inputs for tests."""

from __future__ import annotations

from pelorand.suites.thermal.building_hvac.models import BuildingHVACInput


def typical_office(**overrides) -> BuildingHVACInput:
    """The model's typical 1000 m2 office (Beijing unless ``city`` is given), with field overrides."""
    return BuildingHVACInput(**overrides)


def bare_building(**overrides) -> BuildingHVACInput:
    """An office without walls, windows or thermal bridges (roof and floor remain)."""
    return BuildingHVACInput(**{"walls": [], "windows": [], "glessins": None, **overrides})
