import pytest

from pelorand.data import thermal_data_loader as loader
from pelorand.data.thermal_data_loader import ThermalDataError, load_key_values, load_thermal_table

HVAC_KEYS = [
    "indoor_cooling_setpoint_c",
    "indoor_heating_setpoint_c",
    "indoor_relative_humidity_pct",
    "ground_temperature_c",
    "cooling_balance_temperature_c",
    "heating_balance_temperature_c",
    "equipment_sizing_margin",
    "system_supply_dt_c",
    "system_vav_sfp_w_m3s",
    "system_doas_sfp_w_m3s",
    "system_fan_min_ratio",
    "system_pump_w_per_kw",
    "system_doas_hr_effectiveness",
]


def test_every_registered_table_is_packaged_and_readable():
    for name in loader.available_tables():
        filename, kind = loader._REGISTRY[name]
        data = load_key_values(name) if kind == "key_values" else load_thermal_table(name)
        assert data, name


def test_hvac_design_conditions_keys_and_consistency():
    eng = load_key_values("hvac_design_conditions")
    assert set(eng) == set(HVAC_KEYS)
    v = {k: float(x) for k, x in eng.items()}
    assert v["cooling_balance_temperature_c"] >= 20.0
    assert v["heating_balance_temperature_c"] <= 16.0
    assert v["heating_balance_temperature_c"] < v["indoor_heating_setpoint_c"]
    assert v["cooling_balance_temperature_c"] < v["indoor_cooling_setpoint_c"]
    assert v["indoor_heating_setpoint_c"] < v["indoor_cooling_setpoint_c"]
    assert 0.0 < v["indoor_relative_humidity_pct"] < 100.0
    assert v["equipment_sizing_margin"] >= 1.0
    assert v["system_supply_dt_c"] > 0.0
    for key in ("system_fan_min_ratio", "system_doas_hr_effectiveness"):
        assert 0.0 < v[key] < 1.0


def test_glessin_psi_defaults():
    psi = load_key_values("glessin_psi_defaults")
    assert set(psi) == {"psi_window_frame", "psi_balcony_slab", "psi_beam_column"}
    assert all(0.0 <= float(x) < 2.0 for x in psi.values())


def test_key_values_are_a_fresh_dict_each_call():
    first = load_key_values("hvac_design_conditions")
    first["indoor_cooling_setpoint_c"] = -99.0
    del first["ground_temperature_c"]
    second = load_key_values("hvac_design_conditions")
    assert second["indoor_cooling_setpoint_c"] != -99.0
    assert "ground_temperature_c" in second


def test_row_table_converts_numbers_and_keeps_text():
    rows = load_thermal_table("city_design_conditions")
    assert isinstance(rows, list) and all(isinstance(r, dict) for r in rows)
    harbin = next(r for r in rows if r["city"] == "harbin")
    assert isinstance(harbin["heating_db_99_6_c"], float)
    assert harbin["ashrae_zone"] == "7"


@pytest.mark.parametrize("name", ["no_such_table", "../hvac_design_conditions", "hvac_design_conditions.json", ""])
def test_unknown_table_is_rejected_with_the_known_names(name):
    with pytest.raises(ThermalDataError, match="hvac_design_conditions") as info:
        load_key_values(name)
    assert not isinstance(info.value, KeyError)
    with pytest.raises(ThermalDataError):
        load_thermal_table(name)


def test_table_read_with_the_wrong_function():
    with pytest.raises(ThermalDataError, match="load_key_values"):
        load_thermal_table("hvac_design_conditions")
    with pytest.raises(ThermalDataError, match="load_thermal_table"):
        load_key_values("city_design_conditions")


def test_non_string_name():
    with pytest.raises(TypeError):
        load_key_values(None)
