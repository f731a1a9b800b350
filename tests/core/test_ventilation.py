import pytest

from pelorand.core.ventilation import (
    VENTILATION_CATEGORIES,
    breathing_zone_outdoor_air,
    dcv_people_term_l_s,
    load_ventilation_standard,
)
from pelorand.suites.thermal.building_hvac.models import BUILDING_TO_VENTILATION_CATEGORY


# Table 6-1 of ASHRAE 62.1-2022 in cfm/person, cfm/ft2 and occupants per
# 1000 ft2, as printed, for the row each category stands for.
TABLE_6_1_IP = {
    "office": (5, 0.06, 5),  # Office space
    "reception": (5, 0.06, 30),  # Reception areas
    "conference": (5, 0.06, 50),  # Conference/meeting
    "classroom": (10, 0.12, 35),  # Classrooms (age 9 plus)
    "classroom_age_5_8": (10, 0.12, 25),  # Classrooms (ages 5-8)
    "lecture_classroom": (7.5, 0.06, 65),  # Lecture classroom
    "library": (5, 0.12, 10),  # Libraries
    "retail": (7.5, 0.12, 15),  # Sales
    "mall_common": (7.5, 0.06, 40),  # Mall common areas
    "restaurant_dining": (7.5, 0.18, 70),  # Restaurant dining rooms
    "cafeteria": (7.5, 0.18, 100),  # Cafeteria/fast-food dining
    "hotel_bedroom": (5, 0.06, 10),  # Bedroom/living room
    "lobby": (7.5, 0.06, 30),  # Lobbies/prefunction (hotels)
    "main_entry_lobby": (5, 0.06, 10),  # Main entry lobbies (offices)
    "residential": (5, 0.06, 0),  # Dwelling unit (no default density)
    "museum": (7.5, 0.06, 40),  # Museums/galleries
    "gym": (20, 0.06, 40),  # Health club/aerobics room
    "warehouse": (10, 0.06, 0),  # Warehouses (no default density)
}


@pytest.mark.parametrize("category", TABLE_6_1_IP)
def test_every_category_has_the_si_rates_of_its_table_row(category):
    # The table prints its SI columns as the IP values at 0.5 L/s per cfm and
    # 5 L/s·m2 per cfm/ft2, to one decimal (7.5 cfm -> 3.8 L/s).
    rp_cfm, ra_cfm, density = TABLE_6_1_IP[category]
    r = load_ventilation_standard(category)
    assert r["rp_l_s_person"] == round(rp_cfm * 0.5, 1)
    assert r["ra_l_s_m2"] == round(ra_cfm * 5, 1)
    assert r["default_occupancy_per_100m2"] == density
    assert set(VENTILATION_CATEGORIES) == set(TABLE_6_1_IP)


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
