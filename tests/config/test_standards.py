import pytest

from pelorand.config.standards import StandardsError, available_standards, load_standard
from pelorand.core.weather_data import CITIES

_LIMIT_KEYS = {"wall_u_max", "roof_u_max", "window_u_max", "window_shgc_max", "eui_max_kwh_m2"}


def test_every_shipped_city_has_its_zones_and_lookups_normalise_the_name():
    cities = load_standard("climate_zones").data["cities"]
    assert set(cities) == set(CITIES)
    for name, city in CITIES.items():
        assert cities[name] == {"gb_zone": city.gb_zone, "ashrae_zone": city.ashrae_zone}
    assert cities.get("  Harbin ") == cities["HARBIN"] == {"gb_zone": "severe_cold", "ashrae_zone": "7"}
    assert "Beijing" in cities and cities.get("atlantis", {}) == {} and cities.get(7, "none") == "none"


@pytest.mark.parametrize("table, zone_key, fallback", [("gb50189_limits", "gb_zone", "cold"), ("ashrae901_limits", "ashrae_zone", "4A")])
def test_limit_tables_cover_every_reachable_zone(table, zone_key, fallback):
    zones = load_standard(table).data["zones"]
    reachable = {entry[zone_key] for entry in load_standard("climate_zones").data["cities"].values()} | {fallback}
    assert reachable <= set(zones)
    for limits in zones.values():
        assert set(limits) == _LIMIT_KEYS
        assert all(isinstance(v, float) and v > 0.0 for v in limits.values())


def test_eu_erp_table_and_metadata():
    table = load_standard("eu_erp")
    assert set(table.data) == {"scop_min", "min_energy_label", "annual_eui_max_kwh_m2"}
    assert table.data["min_energy_label"] == "A+" and table.data["scop_min"] == pytest.approx(2.825)
    for name in available_standards():
        t = load_standard(name)
        assert all(isinstance(x, str) and x for x in (t.version, t.source, t.reference))


def test_each_call_returns_fresh_data():
    load_standard("gb50189_limits").data["zones"]["cold"]["wall_u_max"] = 99.0
    assert load_standard("gb50189_limits").data["zones"]["cold"]["wall_u_max"] == 0.5


@pytest.mark.parametrize("name, error", [("gb50189", StandardsError), ("../eu_erp", StandardsError), (None, TypeError)])
def test_unknown_tables_are_errors_listing_the_known_ones(name, error):
    with pytest.raises(error, match="ashrae901_limits, climate_zones|string"):
        load_standard(name)
