import pytest

from pelorand.core.ventilation import (
    VENTILATION_CATEGORIES,
    breathing_zone_outdoor_air,
    dcv_people_term_l_s,
    load_ventilation_standard,
)
from pelorand.suites.thermal.building_hvac.models import BUILDING_TO_VENTILATION_CATEGORY


@pytest.mark.parametrize(
    "category, rp, ra",
    [("office", 2.5, 0.3), ("classroom", 3.8, 0.6), ("retail", 3.8, 0.6), ("conference", 2.5, 0.3), ("restaurant_dining", 3.8, 0.9)],
)
def test_table_6_1_rates(category, rp, ra):
    r = load_ventilation_standard(category)
    assert (r["rp_l_s_person"], r["ra_l_s_m2"]) == (rp, ra)


def test_breathing_zone_flow_office():
    # 100 people on 1000 m2: 2.5*100 + 0.3*1000 = 550 L/s = 1980 m3/h
    r = breathing_zone_outdoor_air("office", 100, 1000.0)
    assert r["people_term_l_s"] == pytest.approx(250.0)
    assert r["area_term_l_s"] == pytest.approx(300.0)
    assert r["breathing_zone_flow_m3_h"] == pytest.approx(1980.0)
    assert r["occupancy_category"] == "office"


def test_unknown_category_is_a_key_error_listing_known_ones():
    with pytest.raises(KeyError, match="office"):
        breathing_zone_outdoor_air("spaceship", 10, 100.0)
    with pytest.raises(KeyError):
        load_ventilation_standard("spaceship")


@pytest.mark.parametrize("people, area", [(-1.0, 100.0), (10.0, -5.0), (float("nan"), 100.0)])
def test_negative_people_or_area_rejected(people, area):
    with pytest.raises(ValueError):
        breathing_zone_outdoor_air("office", people, area)


@pytest.mark.parametrize("current, expected", [(0.0, 0.0), (40.0, 100.0), (100.0, 250.0), (150.0, 250.0), (-5.0, 0.0)])
def test_dcv_people_term_follows_occupancy_up_to_design(current, expected):
    assert dcv_people_term_l_s(current, 100.0, 2.5) == pytest.approx(expected)


def test_every_building_type_maps_to_a_known_category():
    assert set(BUILDING_TO_VENTILATION_CATEGORY.values()) <= set(VENTILATION_CATEGORIES)
