"""Freeze-drying input, recipe and result models."""
import math

import numpy as np
import pytest
from pydantic import ValidationError

from fakes.lyophilization import make_result
from pelorand.config.pharma_schemas import FreezeRecipe, LyophilizationInput, LyophilizationResult

# Fields the freeze-drying modules and the primary-drying model read, in SI units.
READ_FIELDS = {
    "formulation_name", "shelf_temperature_profile", "chamber_pressure_profile", "n_nodes", "dt_max",
    "effective_diffusivity", "fill_height", "dried_layer_thermal_conductivity", "dried_layer_porosity",
    "dried_layer_solid_density", "dried_layer_specific_heat", "desorption_enthalpy", "desorption_A",
    "desorption_Ea", "initial_bound_water", "target_residual_moisture", "h_shelf", "h_top", "endpoint_mode",
    "sorption_model", "sorption_params", "target_water_activity", "crystallizing_excipient",
    "collapse_temperature", "freeze_recipe", "dried_layer_pore_radius", "dried_layer_tortuosity", "vial_area",
    "product_area", "fill_volume", "solids_concentration_kg_m3", "kv_coefficients", "product_resistance",
    "meltback_temperature", "condenser_capacity", "n_vials", "duct_diameter",
}


def test_default_input_is_a_complete_sucrose_formulation():
    inp = LyophilizationInput()
    assert READ_FIELDS <= set(LyophilizationInput.model_fields)
    assert inp.fill_height == pytest.approx(inp.fill_volume / inp.product_area) and inp.fill_height > 0
    assert inp.vial_area > inp.product_area
    assert inp.solids_concentration_kg_m3 == pytest.approx(0.05 * 1017.8)
    assert inp.dried_layer_porosity == pytest.approx(1 - 50.9 / 1587, abs=1e-3)
    assert inp.desorption_enthalpy < 0 and inp.collapse_temperature == -32.0
    assert inp.kv_coefficients is None and inp.product_resistance is None
    assert isinstance(inp.freeze_recipe, FreezeRecipe)
    assert inp.desorption_A * math.exp(-inp.desorption_Ea / (8.314462618 * 298.16)) == pytest.approx(1e-4, rel=1e-3)
    for name in READ_FIELDS:
        assert LyophilizationInput.model_fields[name].description or name in {
            "endpoint_mode", "sorption_model", "target_water_activity"}, name


def test_recipe_fields_and_rules():
    assert list(FreezeRecipe.model_fields) == [
        "cool_rate_C_per_min", "anneal_rate_C_per_min", "anneal_temperature_C", "anneal_hold_min",
        "nucleation_temperature_C", "supercooling_delta_C", "freeze_point_C", "final_temperature_C", "hold_min",
        "nucleation_method"]
    assert FreezeRecipe(cool_rate_C_per_min=None).cool_rate_C_per_min is None
    for bad in (
        dict(cool_rate_C_per_min=0.0), dict(cool_rate_C_per_min=-1.0), dict(cool_rate_C_per_min=math.nan),
        dict(anneal_rate_C_per_min=0.0), dict(anneal_rate_C_per_min=None), dict(hold_min=None),
        dict(anneal_temperature_C=-20.0), dict(nucleation_temperature_C=None, supercooling_delta_C=None),
    ):
        with pytest.raises(ValidationError):
            FreezeRecipe(**bad)
    FreezeRecipe(anneal_temperature_C=-20.0, anneal_hold_min=0.0)
    FreezeRecipe(nucleation_temperature_C=-12.0, supercooling_delta_C=None)


@pytest.mark.parametrize("model, fields", [
    (LyophilizationInput, dict(shelf_temperature_profile=[(0.0, -40.0), (30.0, -400.0)])),
    (LyophilizationInput, dict(collapse_temperature=-273.16)),
    (LyophilizationInput, dict(meltback_temperature=-500.0)),
    (FreezeRecipe, dict(anneal_temperature_C=-300.0, anneal_hold_min=5.0)),
    (FreezeRecipe, dict(nucleation_temperature_C=-300.0)),
    (FreezeRecipe, dict(freeze_point_C=-300.0)),
    (FreezeRecipe, dict(final_temperature_C=-300.0)),
])
def test_temperatures_at_or_below_absolute_zero_are_refused(model, fields):
    with pytest.raises(ValidationError, match=r"must be above -273\.16 °C \(absolute zero\)"):
        model(**fields)


def test_copies_share_nothing_and_assignments_are_validated():
    base = LyophilizationInput()
    copy = base.model_copy(deep=True)
    copy.shelf_temperature_profile = [(0.0, -10.0), (3000.0, -10.0), (3001.0, 20.0)]
    copy.chamber_pressure_profile[0] = (0.0, 20.0)
    copy.sorption_params["m0"] = 0.1
    copy.freeze_recipe.hold_min = 5.0
    copy.n_nodes = 12
    copy.dt_max = 300.0
    copy.h_shelf = 25.0
    assert base == LyophilizationInput()
    for field, value in (("n_nodes", 2), ("h_shelf", -1.0), ("dried_layer_porosity", 1.0),
                         ("shelf_temperature_profile", [(10.0, -20.0), (0.0, -20.0)]),
                         ("chamber_pressure_profile", [(0.0, 0.0)]), ("sorption_model", "langmuir"),
                         ("unknown_field", 1.0)):
        with pytest.raises(ValidationError):
            setattr(copy, field, value)


def test_json_round_trip_keeps_infinities():
    inp = LyophilizationInput(condenser_capacity=math.inf, duct_diameter=math.inf, meltback_temperature=math.inf,
                              kv_coefficients=(11.5, 0.28, 3.45e-3), product_resistance=(2.3e4, 1.5e8, 0.0),
                              freeze_recipe=FreezeRecipe(anneal_temperature_C=-20.0, anneal_hold_min=120.0),
                              formulation_name="trial 7")
    dump = inp.model_dump(mode="json")
    assert dump["condenser_capacity"] == math.inf and isinstance(dump["shelf_temperature_profile"], list)
    assert LyophilizationInput.model_validate(dump) == inp
    assert LyophilizationInput.model_validate_json(inp.model_dump_json()) == inp
    with pytest.raises(ValidationError):
        LyophilizationInput(meltback_temperature=math.nan)


def test_result_series_and_round_trip_with_nan():
    res = make_result(end_time=math.inf, T_front=[-30.0] * 10 + [math.nan],
                      metadata={"note": math.nan, "primary_safety_summary": {"collapse": 0}})
    assert res.time.dtype == np.float64 and res.time.ndim == 1
    dump = res.model_dump(mode="json")
    assert dump["T_front"][-1] != dump["T_front"][-1] and dump["primary_drying_end_time"] == math.inf
    back = LyophilizationResult.model_validate(dump)
    assert back == res and isinstance(back.T_front, np.ndarray)
    assert LyophilizationResult.model_validate_json(res.model_dump_json()) == res
    copy = res.model_copy(deep=True)
    copy.time[0] = -1.0
    assert res.time[0] == 0.0


@pytest.mark.parametrize("series", [
    dict(time=[]), dict(time=[0.0, 2.0, 1.0] + [3.0] * 8), dict(T_bottom=[1.0, 2.0]), dict(X_front=[[0.0] * 11]),
])
def test_result_rejects_misaligned_series(series):
    with pytest.raises(ValidationError):
        make_result(**series)
