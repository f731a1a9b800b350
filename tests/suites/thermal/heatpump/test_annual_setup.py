"""Import-time set-up of the annual heat-pump module and the construction of a simulation."""

import numpy as np
import pytest

from fakes import Spy, import_failure, run_python
from fakes.heatpump import design_input
from pelorand.core import hvac_system, refrigerant_cycle, seasonal_performance, weather_data
from pelorand.data.thermal_data_loader import load_key_values
from pelorand.suites.thermal.heatpump import annual, models, performance_map

MODULE = "pelorand.suites.thermal.heatpump.annual"
# constant -> (table, key), in the order the module reads them
CONSTANTS = {
    "_DT_EVAP_SLIDE": ("heat_pump_engineering", "annual_dt_evap_slide_k"),
    "_DT_COND_SLIDE": ("heat_pump_engineering", "annual_dt_cond_slide_k"),
    "_BALANCE_T_HEAT": ("hvac_design_conditions", "heating_balance_temperature_c"),
    "_DESIGN_T_HEAT": ("heat_pump_engineering", "annual_design_t_heat_c"),
    "_BALANCE_T_COOL": ("hvac_design_conditions", "cooling_balance_temperature_c"),
    "_DESIGN_T_COOL": ("heat_pump_engineering", "annual_design_t_cool_c"),
    "_FROST_T_MIN": ("heat_pump_engineering", "defrost_frost_t_min_c"),
    "_FROST_T_MAX": ("heat_pump_engineering", "defrost_frost_t_max_c"),
    "_DEFROST_FRACTION": ("heat_pump_engineering", "defrost_fraction_per_hour"),
    "_DEFROST_RECOVERY": ("heat_pump_engineering", "defrost_recovery_ratio"),
}


def test_public_names_imports_and_constants():
    assert annual.__all__ == ["AnnualSimulation", "annual_simulation"]
    assert annual.AnnualSimulation.__doc__ == "Annual simulation orchestrator (multi-standard seasonal metrics)."
    assert annual.annual_simulation.__doc__ == "Convenience function: run the annual multi-standard simulation."
    imported = {
        "HVACSystemModel": hvac_system.HVACSystemModel, "RefrigerantError": refrigerant_cycle.RefrigerantError,
        "VaporCompressionCycle": refrigerant_cycle.VaporCompressionCycle,
        "SeasonalPerformance": seasonal_performance.SeasonalPerformance, "Bin": weather_data.Bin,
        "load_city": weather_data.load_city, "HeatPumpDesignInput": models.HeatPumpDesignInput,
        "StandardName": models.StandardName, "CopMap": performance_map.CopMap, "np": np,
    }
    assert all(getattr(annual, name) is obj for name, obj in imported.items())
    assert not hasattr(annual, "gwp_check")  # imported at each call, not at import
    tables = {name: load_key_values(name) for name in ("heat_pump_engineering", "hvac_design_conditions")}
    assert annual._HP_ENG == tables["heat_pump_engineering"]
    assert annual._HVAC_COND == tables["hvac_design_conditions"]
    for name, (table, key) in CONSTANTS.items():
        value = getattr(annual, name)
        assert type(value) is float and value == tables[table][key], name


def test_bin_edges_stop_short_of_20_and_48():
    assert annual._HEAT_EDGES == [float(t) for t in range(-26, 20, 2)]
    assert annual._COOL_EDGES == [float(t) for t in range(20, 48, 2)]
    assert len(annual._HEAT_EDGES) == 23 and annual._HEAT_EDGES[-1] == 18.0
    assert len(annual._COOL_EDGES) == 14 and annual._COOL_EDGES[-1] == 46.0
    assert all(type(e) is float for e in annual._HEAT_EDGES + annual._COOL_EDGES)


@pytest.mark.parametrize(
    "loader, expected",
    [
        # Both missing: the first in the order of the constants fails the import.
        ({"missing": {"heat_pump_engineering": ["annual_design_t_heat_c", "defrost_fraction_per_hour"],
                      "hvac_design_conditions": ["heating_balance_temperature_c"]}},
         ("KeyError", ("heating_balance_temperature_c",))),
        ({"overrides": {"heat_pump_engineering": {"defrost_recovery_ratio": "half"}}},
         ("ValueError", ("could not convert string to float: 'half'",))),
        ({"unavailable": ["hvac_design_conditions"]},
         ("ThermalDataError", ("unknown thermal data table 'hvac_design_conditions'",))),
    ],
)
def test_import_fails_with_the_tables_own_error(loader, expected):
    assert import_failure(MODULE, **loader) == expected


def test_missing_cycling_loss_key_fails_construction_not_import():
    proc = run_python(
        "from fakes import install_fake_loader\n"
        "from fakes.heatpump import design_input\n"
        "loader = install_fake_loader(missing={'heat_pump_engineering': ['annual_cycling_loss_coefficient']})\n"
        f"import {MODULE} as annual\n"
        "print(loader.calls)\n"
        "try:\n"
        "    annual.annual_simulation(design_input(city='beijing'))\n"
        "except KeyError as exc:\n"
        "    print(repr(exc))\n"
    )
    assert proc.returncode == 0, proc.stderr
    calls, error = proc.stdout.strip().splitlines()[-2:]
    # heat_pump_engineering is loaded first, once; the construction reads the key from it.
    assert calls.startswith("[('load_key_values', 'heat_pump_engineering'), ('load_key_values', 'hvac_design_conditions')")
    assert error == "KeyError('annual_cycling_loss_coefficient')"


def test_construction_builds_its_components_in_order(monkeypatch):
    order = []
    cycle = Spy(wraps=lambda *a, **k: order.append("cycle") or refrigerant_cycle.VaporCompressionCycle(*a, **k))
    system = Spy(wraps=lambda *a, **k: order.append("system") or hvac_system.HVACSystemModel(*a, **k))
    from_packaged = Spy(wraps=lambda: order.append("map") or performance_map.CopMap.from_packaged())
    monkeypatch.setattr(annual, "VaporCompressionCycle", cycle)
    monkeypatch.setattr(annual, "HVACSystemModel", system)
    monkeypatch.setattr(annual, "CopMap", type("Map", (), {"from_packaged": staticmethod(from_packaged)}))
    monkeypatch.setitem(annual._HP_ENG, "annual_cycling_loss_coefficient", "0.1")  # read at construction
    data = design_input(refrigerant="R32")
    sim = annual.AnnualSimulation(design_input=data)
    assert order == ["cycle", "system", "map"]
    assert cycle.calls == [(("R32",), {})]
    assert system.calls == [((), {"system_type": "heat_pump", "rated_cop": 3.5, "cycling_loss_coefficient": 0.1})]
    assert type(system.calls[0][1]["cycling_loss_coefficient"]) is float
    assert from_packaged.calls == [((), {})]
    assert sim._input is data and sim._system.cycling_loss_coefficient == 0.1
    assert not hasattr(sim, "_skipped")  # created by the first bin build
    monkeypatch.delitem(annual._HP_ENG, "annual_cycling_loss_coefficient")
    with pytest.raises(KeyError, match="annual_cycling_loss_coefficient"):
        annual.AnnualSimulation(data)


def test_instances_own_their_components_and_errors_propagate():
    data = design_input()
    a, b = annual.AnnualSimulation(data), annual.AnnualSimulation(data)
    assert a._input is b._input is data
    for name in ("_cycle", "_system", "_cop_map"):
        assert getattr(a, name) is not getattr(b, name)
    assert isinstance(a._cop_map, performance_map.CopMap)
    with pytest.raises(ValueError, match="unknown refrigerant 'R22'"):
        annual.AnnualSimulation(design_input(refrigerant="R22"))
    with pytest.raises(TypeError):
        annual.AnnualSimulation()
