"""Packaged standards tables: building climate zones and code limits.

``load_standard(name)`` returns a :class:`StandardTable` with the table's
``data`` mapping and its ``version``, ``source`` and ``reference`` texts.
Tables are JSON files in ``standards_tables/``, shipped with the package and
read with ``importlib.resources``; a table name is only ever a key of
``_REGISTRY`` and never becomes part of a path.

Tables:

* "climate_zones": ``data["cities"]`` maps a packaged city to its
  ``"gb_zone"`` and ``"ashrae_zone"``.  City lookups (``[]``, ``get``,
  ``in``) normalise the name as the weather data does (surrounding spaces
  removed, lower case), so "Harbin" finds Harbin.
* "gb50189_limits", "ashrae901_limits": ``data["zones"][zone]`` holds
  "wall_u_max", "roof_u_max", "window_u_max" (W/(m2.K)), "window_shgc_max"
  and "eui_max_kwh_m2" (kWh/m2 per year) for every zone the climate-zone
  table gives, plus the fallback zones "cold" and "4A".
* "eu_erp": ``data`` holds "scop_min", "min_energy_label" and
  "annual_eui_max_kwh_m2".

Each call parses the file again and returns new objects, so callers may
modify what they get without affecting later calls.
"""

from __future__ import annotations

import json
from collections.abc import Mapping
from dataclasses import dataclass
from importlib import resources
from typing import Any, Iterator

__all__ = ["StandardTable", "StandardsError", "available_standards", "load_standard"]

_REGISTRY: dict[str, str] = {
    "climate_zones": "climate_zones.json",
    "gb50189_limits": "gb50189_limits.json",
    "ashrae901_limits": "ashrae901_limits.json",
    "eu_erp": "eu_erp.json",
}


class StandardsError(LookupError):
    """An unknown standards table."""


@dataclass(frozen=True)
class StandardTable:
    """One standards table: its data and where the values come from."""

    data: Mapping[str, Any]
    version: str
    source: str
    reference: str


def _city_key(name: object) -> object:
    return name.strip().lower() if isinstance(name, str) else name


class CityZones(Mapping):
    """City -> climate-zone entry, looked up by the normalised city name."""

    def __init__(self, entries: Mapping[str, Mapping[str, Any]]) -> None:
        self._entries = {_city_key(city): dict(entry) for city, entry in entries.items()}

    def __getitem__(self, city: object) -> Mapping[str, Any]:
        return self._entries[_city_key(city)]

    def __iter__(self) -> Iterator[str]:
        return iter(self._entries)

    def __len__(self) -> int:
        return len(self._entries)

    def __repr__(self) -> str:
        return f"CityZones({self._entries!r})"


def available_standards() -> list[str]:
    """Names of the packaged standards tables, sorted."""
    return sorted(_REGISTRY)


def load_standard(name: str) -> StandardTable:
    """The packaged standards table ``name`` (see the module docstring)."""
    if not isinstance(name, str):
        raise TypeError(f"standards table name must be a string, got {type(name).__name__}")
    try:
        filename = _REGISTRY[name]
    except KeyError:
        raise StandardsError(
            f"unknown standards table {name!r}; available: {', '.join(available_standards())}"
        ) from None
    text = resources.files(__package__).joinpath("standards_tables", filename).read_text(encoding="utf-8")
    document = json.loads(text)
    data = document["data"]
    if name == "climate_zones":
        data["cities"] = CityZones(data["cities"])
    return StandardTable(data=data, version=document["version"], source=document["source"],
                         reference=document["reference"])
