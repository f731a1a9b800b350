"""ASHRAE 62.1 ventilation-rate procedure: breathing-zone outdoor air.

Rates are the minimum outdoor-air rates of ASHRAE 62.1 Table 6-1 (the
people rate Rp in L/s per person and the area rate Ra in L/s per m2) with
the table's default occupant density, for the common occupancy categories.
Vbz = Rp * Pz + Ra * Az.
"""

from __future__ import annotations

import math

__all__ = [
    "VENTILATION_CATEGORIES",
    "load_ventilation_standard",
    "breathing_zone_outdoor_air",
    "dcv_people_term_l_s",
]

_M3H_PER_L_S = 3.6
_SOURCE = "ASHRAE 62.1 Table 6-1"

# category -> (Rp L/s/person, Ra L/s/m2, default occupants per 100 m2), each
# from one row of ANSI/ASHRAE Standard 62.1-2022 Table 6-1 (SI columns),
# named "section: row". A row without a default density ("—") has 0.0.
VENTILATION_CATEGORIES: dict[str, tuple[float, float, float]] = {
    "office": (2.5, 0.3, 5.0),  # Office Buildings: Office space
    "reception": (2.5, 0.3, 30.0),  # Office Buildings: Reception areas
    "conference": (2.5, 0.3, 50.0),  # General: Conference/meeting
    "classroom": (5.0, 0.6, 35.0),  # Educational Facilities: Classrooms (age 9 plus)
    "classroom_age_5_8": (5.0, 0.6, 25.0),  # Educational Facilities: Classrooms (ages 5-8)
    "lecture_classroom": (3.8, 0.3, 65.0),  # Educational Facilities: Lecture classroom
    "library": (2.5, 0.6, 10.0),  # Educational Facilities: Libraries
    "retail": (3.8, 0.6, 15.0),  # Retail: Sales (except as below)
    "mall_common": (3.8, 0.3, 40.0),  # Retail: Mall common areas
    "restaurant_dining": (3.8, 0.9, 70.0),  # Food and Beverage Service: Restaurant dining rooms
    "cafeteria": (3.8, 0.9, 100.0),  # Food and Beverage Service: Cafeteria/fast-food dining
    "hotel_bedroom": (2.5, 0.3, 10.0),  # Hotels, Motels, Resorts, Dormitories: Bedroom/living room
    "lobby": (3.8, 0.3, 30.0),  # Hotels, Motels, Resorts, Dormitories: Lobbies/prefunction
    "main_entry_lobby": (2.5, 0.3, 10.0),  # Office Buildings: Main entry lobbies
    # Residential: Dwelling unit, as last listed in 62.1 (2013; later editions
    # leave dwelling units to 62.2); occupancy is bedrooms + 1, no density.
    "residential": (2.5, 0.3, 0.0),
    "museum": (3.8, 0.3, 40.0),  # Public Assembly Spaces: Museums/galleries
    "gym": (10.0, 0.3, 40.0),  # Sports and Entertainment: Health club/aerobics room
    "warehouse": (5.0, 0.3, 0.0),  # Miscellaneous Spaces: Warehouses
}


def _rates(category: str) -> tuple[float, float, float]:
    try:
        return VENTILATION_CATEGORIES[category]
    except (KeyError, TypeError):
        raise KeyError(
            f"unknown ASHRAE 62.1 occupancy category {category!r}; known: {', '.join(VENTILATION_CATEGORIES)}"
        ) from None


def _non_negative(name: str, value: float, unit: str) -> float:
    value = float(value)
    if not math.isfinite(value) or value < 0.0:
        raise ValueError(f"{name} must be a finite value >= 0 {unit}, got {value!r}")
    return value


def load_ventilation_standard(category: str) -> dict[str, object]:
    """Rates of one occupancy category as a new dict.

    Keys: "occupancy_category", "rp_l_s_person", "ra_l_s_m2",
    "default_occupancy_per_100m2", "source".  KeyError for an unknown category.
    """
    rp, ra, density = _rates(category)
    return {
        "occupancy_category": category,
        "rp_l_s_person": rp,
        "ra_l_s_m2": ra,
        "default_occupancy_per_100m2": density,
        "source": _SOURCE,
    }


def breathing_zone_outdoor_air(category: str, people: float, area_m2: float) -> dict[str, object]:
    """Breathing-zone outdoor airflow Vbz = Rp*Pz + Ra*Az for ``people`` occupants on ``area_m2``.

    Returns a new dict with "occupancy_category", "people", "area_m2",
    "rp_l_s_person", "ra_l_s_m2", "people_term_l_s", "area_term_l_s",
    "breathing_zone_flow_l_s" and "breathing_zone_flow_m3_h".
    KeyError for an unknown category, ValueError for negative people or area.
    """
    rp, ra, _ = _rates(category)
    people = _non_negative("people", people, "persons")
    area_m2 = _non_negative("floor area", area_m2, "m2")
    people_term = rp * people
    area_term = ra * area_m2
    flow_l_s = people_term + area_term
    return {
        "occupancy_category": category,
        "people": people,
        "area_m2": area_m2,
        "rp_l_s_person": rp,
        "ra_l_s_m2": ra,
        "people_term_l_s": people_term,
        "area_term_l_s": area_term,
        "breathing_zone_flow_l_s": flow_l_s,
        "breathing_zone_flow_m3_h": flow_l_s * _M3H_PER_L_S,
    }


def dcv_people_term_l_s(current_people: float, design_people: float, rp_l_s_person: float) -> float:
    """People part of the outdoor air under demand-controlled ventilation, L/s.

    The sensed occupancy is limited to [0, design occupancy]: the system is
    sized for the design count and never supplies more for the people term.
    """
    current = float(current_people)
    design = _non_negative("design people", design_people, "persons")
    rp = _non_negative("people outdoor-air rate", rp_l_s_person, "L/s per person")
    if not math.isfinite(current):
        raise ValueError(f"current people must be finite, got {current!r}")
    return rp * min(max(current, 0.0), design)
