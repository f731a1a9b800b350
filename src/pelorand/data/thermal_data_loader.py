"""Packaged engineering tables.

Tables are data files shipped inside ``pelorand/data/tables`` and read with
``importlib.resources``.  A table name is only ever a key of ``_REGISTRY``;
it never becomes part of a file path.  To add a table, drop its file into
``tables/`` and add one registry entry.

Two kinds of table exist:

* key/value tables (JSON object with a ``"values"`` mapping), read with
  :func:`load_key_values`;
* row tables (CSV with a quoted header line), read with
  :func:`load_thermal_table`.  Quoted cells stay strings and unquoted cells
  become floats (``csv.QUOTE_NONNUMERIC``), so a zone code such as "7" keeps
  its type.
"""

from __future__ import annotations

import csv
import io
import json
from importlib import resources

__all__ = ["ThermalDataError", "load_key_values", "load_thermal_table", "available_tables"]

_KEY_VALUES = "key_values"
_ROWS = "rows"

# name -> (file under tables/, kind)
_REGISTRY: dict[str, tuple[str, str]] = {
    "hvac_design_conditions": ("hvac_design_conditions.json", _KEY_VALUES),
    "glessin_psi_defaults": ("glessin_psi_defaults.json", _KEY_VALUES),
    "city_design_conditions": ("city_design_conditions.csv", _ROWS),
    "furnace_engineering": ("furnace_engineering.json", _KEY_VALUES),
    "combustion_coefficients": ("combustion_coefficients.csv", _ROWS),
    "heat_pump_engineering": ("heat_pump_engineering.json", _KEY_VALUES),
    "ground_properties": ("ground_properties.csv", _ROWS),
    "heat_pump_cop_map": ("heat_pump_cop_map.csv", _ROWS),
}


class ThermalDataError(LookupError):
    """An unknown table name, or a table read with the wrong function."""


def available_tables() -> list[str]:
    """Names of all packaged tables, sorted."""
    return sorted(_REGISTRY)


def _entry(name: object, kind: str) -> str:
    if not isinstance(name, str):
        raise TypeError(f"table name must be a string, got {type(name).__name__}")
    try:
        filename, table_kind = _REGISTRY[name]
    except KeyError:
        raise ThermalDataError(
            f"unknown thermal data table {name!r}; available: {', '.join(available_tables())}"
        ) from None
    if table_kind != kind:
        reader = "load_key_values" if table_kind == _KEY_VALUES else "load_thermal_table"
        raise ThermalDataError(f"table {name!r} is a {table_kind} table; read it with {reader}()")
    return filename


def _read_text(filename: str) -> str:
    return resources.files(__package__).joinpath("tables", filename).read_text(encoding="utf-8")


def load_key_values(name: str) -> dict[str, float]:
    """Return a new ``{key: value}`` dict of a key/value table.

    The dict is built afresh on every call, so callers may modify it freely.
    """
    document = json.loads(_read_text(_entry(name, _KEY_VALUES)))
    return dict(document["values"])


def load_thermal_table(name: str) -> list[dict[str, float | str]]:
    """Return the rows of a row table as a new list of ``{column: cell}`` dicts, in file order."""
    text = _read_text(_entry(name, _ROWS))
    return [dict(row) for row in csv.DictReader(io.StringIO(text), quoting=csv.QUOTE_NONNUMERIC)]
