"""The packaged heat-pump engineering table and soil table: complete, sourced, physically consistent."""

import json
from importlib import resources

import pytest

from pelorand.data.thermal_data_loader import load_key_values, load_thermal_table
from pelorand.suites.thermal.heatpump.brumelt import GroundSourceInput, borehole_resistance, brumelt_sizing

BOREFIELD_KEYS = ["ground_k_w_mk", "ground_alpha_m2_s", "ground_temp_c", "borehole_radius_m", "borehole_pipe_d_out_m",
                  "borehole_pipe_d_in_m", "borehole_pipe_k_w_mk", "borehole_grout_k_w_mk", "borehole_fluid_h_w_m2k",
                  "borehole_design_pulse_days", "borehole_short_pulse_hours",
                  "gshp_default_borehole_resistance_w_mk", "gshp_bore_diameter_m"]
ANNUAL_KEYS = ["annual_dt_evap_slide_k", "annual_dt_cond_slide_k", "annual_design_t_heat_c", "annual_design_t_cool_c",
               "defrost_frost_t_min_c", "defrost_frost_t_max_c", "defrost_fraction_per_hour", "defrost_recovery_ratio",
               "annual_cycling_loss_coefficient"]


def test_engineering_table_has_every_key_with_a_source():
    document = json.loads(resources.files("pelorand.data").joinpath("tables", "heat_pump_engineering.json").read_text(
        encoding="utf-8"))
    values = load_key_values("heat_pump_engineering")
    assert set(values) == set(BOREFIELD_KEYS + ANNUAL_KEYS)
    assert set(document["sources"]) == set(values) and all(document["sources"].values())
    assert all(type(v) is float for v in values.values())


def test_borefield_defaults_are_consistent():
    v = load_key_values("heat_pump_engineering")
    assert v["gshp_bore_diameter_m"] == 2 * v["borehole_radius_m"]
    assert v["borehole_pipe_d_in_m"] < v["borehole_pipe_d_out_m"] < v["borehole_radius_m"]
    assert v["borehole_design_pulse_days"] * 24 > v["borehole_short_pulse_hours"] > 0
    # The line-source form must hold for the default pulse.
    assert 4 * v["ground_alpha_m2_s"] * v["borehole_design_pulse_days"] * 86400 / v["borehole_radius_m"] ** 2 > 100
    # The default diffusivity lies within the soil table's range, and the annulus model of the
    # default borehole is near the packaged three-pulse resistance.
    diffusivities = [row["diffusivity_m2_day"] for row in load_thermal_table("ground_properties")]
    assert min(diffusivities) < v["ground_alpha_m2_s"] * 86400 < max(diffusivities)
    rb = borehole_resistance(v["borehole_radius_m"], v["borehole_pipe_d_out_m"], v["borehole_pipe_d_in_m"],
                             v["borehole_pipe_k_w_mk"], v["borehole_grout_k_w_mk"], v["borehole_fluid_h_w_m2k"])
    assert 0.08 < rb < 0.2 and abs(rb - v["gshp_default_borehole_resistance_w_mk"]) < 0.05


def test_default_input_sizes_a_borefield():
    result = brumelt_sizing(GroundSourceInput(peak_cooling_rejection_kw=20.0, peak_heating_extraction_kw=16.0,
                                              design_fluid_max_c=35.0, design_fluid_min_c=5.0))
    # Specific rates in the usual 15-80 W per metre of bore (heating here over only 10 K).
    assert 15.0 < 20_000.0 / result.cooling_length_m < 80.0
    assert 15.0 < 16_000.0 / result.heating_length_m < 80.0


def test_annual_constants_make_sensible_part_load_lines():
    v = load_key_values("heat_pump_engineering")
    hvac = load_key_values("hvac_design_conditions")
    assert v["annual_design_t_heat_c"] < hvac["heating_balance_temperature_c"]
    assert v["annual_design_t_cool_c"] > hvac["cooling_balance_temperature_c"]
    assert v["defrost_frost_t_min_c"] < 0.0 < v["defrost_frost_t_max_c"]
    for key in ("defrost_fraction_per_hour", "defrost_recovery_ratio", "annual_cycling_loss_coefficient"):
        assert 0.0 < v[key] < 1.0
    assert 0.0 < v["annual_dt_evap_slide_k"] < 20.0 and 0.0 < v["annual_dt_cond_slide_k"] < 25.0


def test_soil_rows():
    rows = load_thermal_table("ground_properties")
    names = [row["soil_type"] for row in rows]
    assert len(names) == len(set(names)) >= 10
    for row in rows:
        assert list(row) == ["soil_type", "k_w_mk", "k_range_w_mk", "rho_kg_m3", "diffusivity_m2_day", "source"]
        assert isinstance(row["soil_type"], str) and isinstance(row["k_range_w_mk"], str) and row["source"]
        low, high = (float(x) for x in row["k_range_w_mk"].split("-"))
        assert low <= row["k_w_mk"] <= high, row["soil_type"]
        assert 1000.0 < row["rho_kg_m3"] < 3200.0
        # α = k / (ρc) with ρc between 1.2 and 3.0 MJ/(m³·K), in m²/day.
        rho_c = row["k_w_mk"] / (row["diffusivity_m2_day"] / 86400.0)
        assert 1.2e6 < rho_c < 3.0e6, row["soil_type"]


@pytest.mark.parametrize("soil, low, high", [("sand_dry", 0.2, 0.8), ("granite", 2.5, 4.0), ("quartzite", 5.0, 7.0)])
def test_soil_conductivities_are_in_published_ranges(soil, low, high):
    row = next(r for r in load_thermal_table("ground_properties") if r["soil_type"] == soil)
    assert low < row["k_w_mk"] < high
