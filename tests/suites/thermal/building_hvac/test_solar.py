import numpy as np
import pytest

from pelorand.core.weather_data import load_city
from pelorand.suites.thermal.building_hvac.solar import shgc_corrected, solar_position, tilted_irradiance


# Worked examples of the standard solar-engineering textbook literature at 43 deg N, in solar time
# (azimuth converted to degrees clockwise from north): 13 Feb 09:30 zenith 66.5, azimuth 140.0;
# 1 Jul 18:30 zenith 79.6, azimuth 292.0.
@pytest.mark.parametrize(
    "day, hour, zenith, azimuth",
    [(43, 9, 66.5, 140.0), (181, 18, 79.6, 292.0)],
)
def test_solar_position_matches_worked_examples(day, hour, zenith, azimuth):
    altitude, az = solar_position(43.0, day, hour)
    assert 90.0 - altitude == pytest.approx(zenith, abs=0.5)
    assert az == pytest.approx(azimuth, abs=0.6)


@pytest.mark.parametrize("lat", [23.13, 39.93, 45.75])
def test_noon_altitude_at_the_solstices(lat):
    # at solar noon the altitude is 90 - |lat - declination|, declination +-23.44 at the solstices
    summer, _ = solar_position(lat, 171, 11.5)
    winter, _ = solar_position(lat, 354, 11.5)
    assert summer == pytest.approx(90.0 - abs(lat - 23.44), abs=0.1)
    assert winter == pytest.approx(90.0 - (lat + 23.44), abs=0.1)


def test_morning_sun_is_east_and_afternoon_west():
    _, am = solar_position(39.9, 100, 8)
    _, pm = solar_position(39.9, 100, 15)
    assert 45.0 < am < 180.0 < pm < 315.0


def test_tilted_irradiance_is_zero_at_night_and_for_no_light():
    assert tilted_irradiance(39.9, 0, 0, "S", 90.0, 500.0) == 0.0
    assert tilted_irradiance(39.9, 0, 12, "S", 90.0, 0.0) == 0.0


def test_horizontal_surface_receives_the_global_irradiance():
    assert tilted_irradiance(39.9, 172, 11, "S", 0.0, 850.0) == pytest.approx(850.0, rel=1e-3)


def test_winter_noon_favours_south_over_north():
    south = tilted_irradiance(39.9, 15, 11, "S", 90.0, 500.0)
    north = tilted_irradiance(39.9, 15, 11, "N", 90.0, 500.0)
    assert south > 500.0 > north > 0.0  # low sun: the south facade beats the roof; north sees only diffuse


def test_east_facade_gets_morning_sun_west_facade_afternoon():
    assert tilted_irradiance(39.9, 172, 8, "E", 90.0, 500.0) > tilted_irradiance(39.9, 172, 8, "W", 90.0, 500.0)
    assert tilted_irradiance(39.9, 172, 15, 270.0, 90.0, 500.0) > tilted_irradiance(39.9, 172, 15, 90.0, 90.0, 500.0)


def test_year_of_south_facade_gain_is_plausible():
    w = load_city("beijing")
    ghi = w.solar_series()
    total = sum(tilted_irradiance(39.93, k // 24, k % 24, "S", 90.0, ghi[k]) for k in range(0, 8760))
    assert 700.0 < total / 1000.0 < 1400.0  # kWh/m2 on a vertical south facade


@pytest.mark.parametrize("bad", [("S", 200.0, 100.0), ("S", 90.0, -1.0), ("UP", 90.0, 100.0)])
def test_tilted_irradiance_rejects_nonsense(bad):
    orientation, tilt, ghi = bad
    with pytest.raises(ValueError):
        tilted_irradiance(39.9, 100, 12, orientation, tilt, ghi)


def test_shgc_correction_falls_with_incidence_angle():
    angles = np.linspace(0.0, 89.0, 30)
    values = [shgc_corrected(0.6, a) for a in angles]
    assert values[0] == 0.6
    assert all(np.diff(values) <= 0.0) and min(values) >= 0.0
    assert shgc_corrected(0.6, 90.0) == 0.0
    assert shgc_corrected(0.6, 60.0) == pytest.approx(0.54)
    with pytest.raises(ValueError, match="SHGC"):
        shgc_corrected(1.5, 0.0)


# ---------------------------------------------------------------- against the plain-Python oracle
import reference.solar as oracle  # noqa: E402
from fakes.oracle import assert_same_outcome, same_bits  # noqa: E402
from pelorand.core.weather_data import CITIES  # noqa: E402
from pelorand.suites.thermal.building_hvac import solar  # noqa: E402

NAN, INF = float("nan"), float("inf")
PLANES = [("S", 90.0), ("E", 90.0), ("n", 90.0), (" w ", 90.0), (200.0, 30.0), (-135, 60.0), ("SE", 180.0)]


def test_every_hour_of_the_five_cities_equals_the_oracle_bit_for_bit():
    # One plane per hour, cycling through the list, keeps the oracle's cost down.
    for name, c in CITIES.items():
        ghi = load_city(name).solar_series().tolist()
        for k in range(8760):
            day, hour = k // 24, k % 24
            orientation, tilt = PLANES[k % len(PLANES)]
            it = tilted_irradiance(c.lat, day, hour, orientation, tilt, ghi[k])
            assert same_bits(it, oracle.tilted_irradiance(c.lat, day, hour, orientation, tilt, ghi[k]))
            if it > 0.0:
                position = solar_position(c.lat, day, hour)
                assert same_bits(position, oracle.solar_position(c.lat, day, hour))
                assert same_bits(shgc_corrected(0.4, 90.0 - position[0]), oracle.shgc_corrected(0.4, 90.0 - position[0]))


@pytest.mark.parametrize("args", [
    (39.9, 100, 12), (39.9, 100, 12.25), (-33.9, 10, 8), (90, 172, 11), (-90.0, 0, 0), (np.float32(39.9), np.int64(5), np.int8(9)),
    ("40", "5", "9"), (True, 1, 1), (NAN, 1, 1), (91.0, 1, 1), (-90.00000000000001, 1, 1), (40.0, NAN, 1), (40.0, 1, INF),
    (None, 1, 1), (40.0, None, 1), (91.0, None, 1), (NAN, "x", 1), (40.0, 1e308, 1),
])
def test_solar_position_equals_the_oracle(args):
    assert_same_outcome(solar_position, oracle.solar_position, *args)


@pytest.mark.parametrize("args", [
    (39.9, 172, 11, "S", 90.0, 850.0), (39.9, 172, 11, " s\t", 90, 850), (39.9, 15, 11, "Ne", 45.0, 500.0),
    (39.9, 172, 8, 200.0, 90.0, 500.0), (39.9, 172, 8, -45.0, 90.0, 500.0), (39.9, 172, 15, -135.0, 90.0, 500.0), (39.9, 172, 16, -90, 45.0, 500.0),
    (39.9, 172, 8, 720, 90.0, 500.0),
    (39.9, 172, 8, np.float64(90.0), 90.0, 500.0), (39.9, 172, 11, "S", 0.0, 850.0), (39.9, 172, 11, "S", 180.0, 850.0),
    (39.9, 0, 0, "S", 90.0, 500.0), (39.9, 172, 11, "S", 90.0, 0.0), (39.9, 172, 11, "S", 90.0, 1e-300),
    (39.9, 172, 11, "S", 90.0, 5000.0), (39.9, 172.5, 11.5, "S", 90.0, 500.0), (39.9, "172", 11, "S", 90.0, 500.0),
    (39.9, True, 11, "S", 90.0, 500.0), (39.9, np.int16(172), 11, "S", 90.0, 500.0), (np.float32(23.1), 172, 11, "W", 90, 300),
    (39.9, 172, 11, "UP", 90.0, 500.0), (39.9, 172, 11, NAN, 90.0, 500.0), (39.9, 172, 11, INF, 90.0, 500.0),
    (39.9, 172, 11, None, 90.0, 500.0), (39.9, 172, 11, "S", 200.0, 500.0), (39.9, 172, 11, "S", 90.0, -1.0),
    (39.9, 172, 11, "S", NAN, 500.0), (39.9, 172, 11, "S", 90.0, NAN), (39.9, 172, 11, "S", 90.0, None),
    (39.9, 172, 11, "UP", 200.0, 500.0), (39.9, 172, 11, "UP", 90.0, -1.0), (95.0, 172, 11, "S", 90.0, 500.0),
    (95.0, 172, 11, "UP", 90.0, 500.0), (39.9, NAN, 11, "S", 90.0, 500.0), (None, 172, 11, None, 90.0, NAN),
])
def test_tilted_irradiance_equals_the_oracle(args):
    assert_same_outcome(tilted_irradiance, oracle.tilted_irradiance, *args)


@pytest.mark.parametrize("args", [
    (0.6, 0.0), (0.6, 60.0), (0.6, -60.0), (0.6, 89.999), (0.6, 90.0), (0.6, 120.0), (0, 0), (1, 45), (True, 10),
    ("0.5", "30"), (np.float32(0.4), np.int8(45)), (1.5, 0.0), (-0.1, 0.0), (NAN, 0.0), (0.6, NAN), (0.6, INF),
    (None, 0.0), (0.6, None), (1.5, None), (NAN, None),
])
def test_shgc_correction_equals_the_oracle(args):
    assert_same_outcome(shgc_corrected, oracle.shgc_corrected, *args)


def test_compass_names_follow_the_module_table(monkeypatch):
    monkeypatch.setitem(solar.ORIENTATION_AZIMUTH_DEG, "UP", 10.0)
    assert tilted_irradiance(39.9, 172, 8, " up", 90.0, 500.0) == tilted_irradiance(39.9, 172, 8, 10.0, 90.0, 500.0)
    with pytest.raises(ValueError, match=r"one of N, NE, E, SE, S, SW, W, NW, UP or an azimuth in degrees, got 'DOWN'$"):
        tilted_irradiance(39.9, 172, 8, "DOWN", 90.0, 500.0)
    assert solar.__all__ == ["solar_position", "tilted_irradiance", "shgc_corrected", "ORIENTATION_AZIMUTH_DEG"]
