"""The heat-pump input model and the packaged COP map that the annual simulation reads."""

import math

import pytest
from pydantic import ValidationError

from pelorand.core.refrigerant_cycle import VaporCompressionCycle
from pelorand.data import thermal_data_loader
from pelorand.data.thermal_data_loader import ThermalDataError, load_thermal_table
from pelorand.suites.thermal.heatpump import performance_map
from pelorand.suites.thermal.heatpump.models import HeatPumpDesignInput, StandardName
from pelorand.suites.thermal.heatpump.performance_map import CopMap


# ------------------------------------------------------------------ input

def test_input_defaults_and_standard_names():
    data = HeatPumpDesignInput(city="beijing")
    assert data.seasonal_standards == ["gb_iplv", "eu_erp", "us_ahri"]
    assert "eu_erp" in data.seasonal_standards and StandardName("us_ahri") is StandardName.US_AHRI
    assert (data.refrigerant, data.evaporating_temp, data.condensing_temp, data.cooling_capacity) == ("R410A", 2.0, 45.0, 10.0)
    assert HeatPumpDesignInput(load_profile=[("-5", 10)]).load_profile == [(-5.0, 10.0)]
    assert HeatPumpDesignInput().city is None and HeatPumpDesignInput().load_profile is None  # the run says what is missing


@pytest.mark.parametrize(
    "kwargs, match",
    [
        ({"refrigerant": "R22"}, "unknown refrigerant 'R22'"),
        ({"seasonal_standards": ["iso_13612"]}, "seasonal_standards"),
        ({"condensing_temp": 3.0}, "must exceed evaporating_temp"),
        ({"evaporating_temp": float("nan")}, "evaporating_temp must be finite"),
        ({"isentropic_efficiency": 1.2}, "isentropic_efficiency"),
        ({"superheat": -1.0}, "superheat"),
        ({"cooling_capacity": 0.0}, "cooling_capacity"),
        ({"load_profile": [(1.0, float("inf"))]}, r"load_profile\[0\]"),
        ({"cop": 3.0}, "Extra inputs are not permitted"),
    ],
)
def test_input_rejects_what_describes_no_heat_pump(kwargs, match):
    with pytest.raises(ValidationError, match=match):
        HeatPumpDesignInput(**kwargs)


# ------------------------------------------------------------------ COP map

def test_packaged_map_covers_part_of_the_year():
    cop_map = CopMap.from_packaged()
    assert cop_map.ranges == {"heating": (-7.0, 12.0), "cooling": (20.0, 35.0)}
    for t in (-25.0, -7.5, 12.5, 17.0, 19.0, 35.5, 45.0):
        assert cop_map.interp(t, 0.5) is None
    assert cop_map.interp(-7.0, 0.5) is not None and cop_map.interp(35.0, 1.0) is not None


def test_map_values_at_nodes_between_and_beyond_the_part_load_rows():
    rows = [{"mode": "heating", "t_out_c": t, "plr": p, "cop": c}
            for t, p, c in [(0.0, 0.5, 3.0), (0.0, 1.0, 2.0), (10.0, 0.5, 5.0), (10.0, 1.0, 4.0)]]
    cop_map = CopMap.from_rows(rows)
    assert cop_map.interp(0.0, 1.0) == 2.0 and cop_map.interp(10, "0.5") == 5.0
    assert cop_map.interp(5.0, 0.75) == pytest.approx(3.5)  # bilinear
    assert cop_map.interp(5.0, 0.1) == cop_map.interp(5.0, 0.5) == 4.0  # below the lowest row: that row
    with pytest.raises(ValueError, match="finite"):
        cop_map.interp(math.nan, 0.5)


@pytest.mark.parametrize(
    "rows, match",
    [
        ([("heating", 0.0, 1.0, 3.0), ("heating", 10.0, 1.0, 4.0), ("heating", 10.0, 0.5, 4.5)], "not a full grid"),
        ([("heating", 0.0, 1.0, 3.0), ("heating", 10.0, 1.0, 0.0)], "COP > 0"),
        ([("heating", 0.0, 1.0, 3.0), ("heating", 10.0, 1.0, 4.0), ("cooling", 10.0, 1.0, 4.0),
          ("cooling", 20.0, 1.0, 4.0)], "overlap"),
    ],
)
def test_map_rows_must_form_separate_full_grids(rows, match):
    with pytest.raises(ValueError, match=match):
        CopMap.from_rows([dict(zip(("mode", "t_out_c", "plr", "cop"), row)) for row in rows])


def test_no_map_without_the_table(monkeypatch):
    def missing(name):
        raise ThermalDataError(f"unknown thermal data table {name!r}")

    monkeypatch.setattr(performance_map, "load_thermal_table", missing)
    assert CopMap.from_packaged() is None


def test_packaged_full_load_row_matches_the_cycle_it_was_taken_from():
    """The map's full-load COPs are the package's R410A cycle at the map points, rounded to 0.01."""
    assert "heat_pump_cop_map" in thermal_data_loader.available_tables()
    cycle = VaporCompressionCycle("R410A")
    rows = load_thermal_table("heat_pump_cop_map")
    assert all(row["source"] for row in rows)
    for row in rows:
        if row["plr"] != 1.0:
            continue
        if row["mode"] == "heating":
            expected = cycle.solve(T_evap=row["t_out_c"] - 8.0, T_cond=45.0).cop_heating
        else:
            expected = cycle.solve(T_evap=2.0, T_cond=row["t_out_c"] + 12.0).cop
        assert row["cop"] == pytest.approx(expected, abs=0.005), row
    # Part load: a variable-speed unit is best near half load.
    by_point = {(r["mode"], r["t_out_c"], r["plr"]): r["cop"] for r in rows}
    for mode, t in {(r["mode"], r["t_out_c"]) for r in rows}:
        assert by_point[(mode, t, 0.5)] > by_point[(mode, t, 1.0)]
