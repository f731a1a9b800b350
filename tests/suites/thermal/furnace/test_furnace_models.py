"""Furnace input and result models and the waste-heat recovery stand-in."""

import math

import pytest
from pydantic import ValidationError

from fakes.furnace import furnace, variant
from pelorand.suites.thermal.furnace.models import DEFAULT_COMPOSITIONS, FurnaceDesignInput, FurnaceDesignResult
from pelorand.suites.thermal.furnace.recovery import FurnaceRecovery


def test_fuel_type_picks_its_composition_unless_one_is_given():
    assert furnace().fuel_composition == DEFAULT_COMPOSITIONS["natural_gas"]
    assert furnace(fuel_type="ammonia").fuel_composition == {"N": 0.8235, "H": 0.1765}
    assert furnace(fuel_type="oil", fuel_composition={"C": 0.85, "H": 0.15}).fuel_composition == {"C": 0.85, "H": 0.15}
    assert furnace(fuel_composition=None).fuel_composition is None
    assert furnace().heat_recovery_type is None


@pytest.mark.parametrize("field, value", [
    ("fuel_type", "natral_gas"),           # would burn with a heat of formation of 0
    ("wall_geometry", "Flat"),
    ("ambient_temp", math.nan),
    ("outer_ostivar_coeff", math.inf),
    ("fuel_composition", {"C": -0.2}),
    ("excess_air_ratio", 0.0),
    ("extra_field", 1.0),
])
def test_invalid_inputs_are_refused(field, value):
    with pytest.raises(ValidationError):
        FurnaceDesignInput(**{field: value})


def test_parts_checks_stay_reachable_and_copies_skip_validation():
    assert furnace(outer_ostivar_coeff=-1.0).outer_ostivar_coeff == -1.0
    base = furnace()
    copy = variant(base, ambient_temp=math.nan, wall_geometry="Flat")
    assert math.isnan(copy.ambient_temp) and base.ambient_temp == 20.0


def result_dict(**extra):
    d = {"falvorn": {"fuel_input": 10.0}, "thermal_efficiency": 50.0, "falvorn_residual": 0.0,
         "theoretical_air": 17.0, "actual_air": 19.0, "flue_gas_composition": {"O2": 0.02},
         "adiabatic_flame_temp": 1850.0, "flue_gas_temp": 700.0, "fuel_input_kw": 10.0, "fuel_lhv_mj_kg": 50.0,
         "wall_outer_surface_temp": 80.0, "wall_heat_flux": 600.0, "wall_temp_profile": [990.0, 80.0],
         "wall_used_fem": False, "energy_saving_potential": []}
    d.update(extra)
    return d


def test_result_model_reads_back_recovery_heat():
    assert FurnaceDesignResult.model_validate(result_dict()).recovery_heat is None
    r = FurnaceDesignResult.model_validate(result_dict(recovery_heat=12.5, recovery_type="air_preheater"))
    assert r.recovery_heat == 12.5 and r.to_dict()["recovery_type"] == "air_preheater"


def balance(mdot_fuel=0.02, actual_air=19.7, flue_temp=700.0):
    return {"mdot_fuel_kg_s": mdot_fuel, "mdot_flue_kg_s": mdot_fuel * (1 + actual_air),
            "flue_gas_temp": flue_temp, "combustion": {"actual_air": actual_air}}


def test_air_preheater_recovers_heat_within_its_limits():
    inp = furnace(include_heat_recovery=True, heat_recovery_type="air_preheater")
    r = FurnaceRecovery(inp, balance()).run()
    c_air = 0.02 * 19.7 * 1.04
    assert r["recovery_type"] == "air_preheater"
    assert r["recovery_heat"] == pytest.approx(0.6 * c_air * 680.0, rel=1e-12)
    assert r["recovery_air_outlet_temp"] == pytest.approx(20.0 + 0.6 * 680.0)
    hot = FurnaceRecovery(inp, balance(flue_temp=1200.0)).run()
    assert hot["recovery_air_outlet_temp"] == pytest.approx(550.0)  # metallic recuperator limit
    assert FurnaceRecovery(inp, balance(flue_temp=15.0)).run()["recovery_heat"] == 0.0


def test_recovery_none_and_unknown_types():
    assert FurnaceRecovery(furnace(), balance()).run()["recovery_heat"] is None
    with pytest.raises(ValueError, match="heat_recovery_type = 'heat_pipe' is not supported"):
        FurnaceRecovery(furnace(heat_recovery_type="heat_pipe"), balance()).run()
