import numpy as np
import pytest

from pelorand.core.weather_data import CITIES, CLIMATE_SCENARIOS, Bin, WeatherData, WeatherDataError, load_city
from pelorand.data.thermal_data_loader import load_thermal_table

DESIGN = {row["city"]: row for row in load_thermal_table("city_design_conditions")}
MONTH_ENDS = np.cumsum([31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31])


@pytest.fixture(scope="module", params=sorted(CITIES))
def city(request):
    return request.param, load_city(request.param)


def test_every_shipped_city_has_reference_design_conditions():
    assert set(CITIES) == set(DESIGN)
    gb_zones = {c.gb_zone for c in CITIES.values()}
    assert gb_zones == {"severe_cold", "cold", "hot_summer_cold_winter", "hot_summer_warm_winter", "mild"}


def test_series_shapes_and_ranges(city):
    _, w = city
    t, rh, ghi = w.temperature_series(), w.humidity_series(), w.solar_series()
    for s in (t, rh, ghi):
        assert s.dtype == np.float64 and s.shape == (8760,)
    assert np.all((rh > 0.0) & (rh <= 100.0))
    assert np.all(ghi >= 0.0) and ghi.max() < 1100.0


def test_monthly_means_follow_the_normals(city):
    name, w = city
    daily = w.temperature_series().reshape(365, 24).mean(axis=1)
    monthly = [m.mean() for m in np.split(daily, MONTH_ENDS[:-1])]
    assert np.allclose(monthly, CITIES[name].t_mean, atol=0.5)


def test_extremes_match_published_design_conditions(city):
    name, w = city
    t = w.temperature_series()
    assert np.quantile(t, 0.004) == pytest.approx(DESIGN[name]["heating_db_99_6_c"], abs=2.5)
    assert np.quantile(t, 0.996) == pytest.approx(DESIGN[name]["cooling_db_0_4_c"], abs=2.5)
    daily = t.reshape(365, 24).mean(axis=1)
    assert 150 <= daily.argmax() <= 260  # hottest day in summer
    assert daily.argmin() <= 60 or daily.argmin() >= 320  # coldest day in winter


def _ashrae_thermal_zone(hdd18, cdd10):
    if cdd10 > 5000:
        return 1
    if cdd10 > 3500:
        return 2
    for zone, hdd_max in ((3, 2000), (4, 3000), (5, 4000), (6, 5000), (7, 7000)):
        if hdd18 <= hdd_max:
            return zone
    return 8


def test_degree_days_agree_with_the_listed_ashrae_zone(city):
    name, w = city
    daily = w.temperature_series().reshape(365, 24).mean(axis=1)
    hdd18, cdd10 = np.clip(18.0 - daily, 0, None).sum(), np.clip(daily - 10.0, 0, None).sum()
    assert str(_ashrae_thermal_zone(hdd18, cdd10)) == w.climate_zones["ashrae_zone"][0]


def test_sun_is_down_at_night_and_up_at_noon(city):
    name, w = city
    ghi = w.solar_series().reshape(365, 24)
    assert np.all(ghi[:, [0, 1, 2, 3, 22, 23]] == 0.0)
    assert np.all(ghi[:, 11] > 0.0)
    summer, winter = ghi[150:240].sum(), ghi[np.r_[0:45, 320:365]].sum()
    assert summer > winter
    assert 1000.0 < ghi.sum() / 1000.0 < 2000.0  # annual kWh/m2


def test_humidity_is_highest_before_dawn(city):
    _, w = city
    rh = w.humidity_series().reshape(365, 24).mean(axis=0)
    assert rh[4] > rh[14]


def test_climate_zones_carry_site_data(city):
    name, w = city
    zones = w.climate_zones
    assert zones["lat"] == CITIES[name].lat
    assert zones["gb_zone"] == DESIGN[name]["gb_zone"] and zones["ashrae_zone"] == DESIGN[name]["ashrae_zone"]
    zones["lat"] = 0.0
    assert w.climate_zones["lat"] == CITIES[name].lat


def test_generation_is_deterministic_and_callers_cannot_corrupt_it():
    a = load_city("beijing")
    t = a.temperature_series()
    t += 100.0
    b = load_city("Beijing", climate_scenario="baseline")
    assert np.array_equal(a.temperature_series(), b.temperature_series())
    assert np.array_equal(a.solar_series(), b.solar_series())


@pytest.mark.parametrize("scenario", [s for s in CLIMATE_SCENARIOS if s != "baseline"])
def test_warming_scenarios_shift_temperature_and_keep_sun(scenario):
    base, warm = load_city("shanghai"), load_city("shanghai", climate_scenario=scenario)
    shift = warm.temperature_series() - base.temperature_series()
    assert np.allclose(shift, CLIMATE_SCENARIOS[scenario]) and CLIMATE_SCENARIOS[scenario] > 0.0
    assert np.array_equal(warm.solar_series(), base.solar_series())
    assert warm.humidity_series().mean() == pytest.approx(base.humidity_series().mean(), abs=1.0)


@pytest.mark.parametrize(
    "args, known",
    [(("atlantis",), "harbin, beijing"), (("beijing", "rcp_fantasy"), "baseline, ssp245_2050"), (("../etc/passwd",), "kunming")],
)
def test_unknown_city_or_scenario_lists_known_names(args, known):
    with pytest.raises(WeatherDataError, match=known):
        load_city(*args)


# ---------------------------------------------------------------- bins
def test_bins_are_the_ones_the_edges_define_and_use_the_fraction_function():
    w = load_city("harbin")
    edges = [float(e) for e in range(-26, 17, 2)]
    seen = []
    bins = w.to_bin_table(edges, load_fraction_fn=lambda t: seen.append(t) or max(0.0, (15.0 - t) / 25.0))
    assert isinstance(bins, list) and all(isinstance(b, Bin) for b in bins)
    assert [b.t_out for b in bins] == [e + 1.0 for e in edges[:-1]] == seen
    # Hours outside the edges are not binned: Harbin has hours below -26 degC
    # and above 16 degC, and no hour is counted twice.
    t = w.temperature_series()
    inside = np.count_nonzero((t >= edges[0]) & (t < edges[-1]))
    assert np.count_nonzero(t < edges[0]) > 0 and np.count_nonzero(t >= edges[-1]) > 0
    assert sum(b.hours for b in bins) == inside < 8760
    for b in bins:
        assert b.load_fraction == max(0.0, (15.0 - b.t_out) / 25.0)


def test_bin_boundaries_empty_bins_and_hours_outside():
    w = WeatherData([-1.0, 0.0, 1.0, 1.999, 2.0, 4.0, 7.0])
    bins = w.to_bin_table([0.0, 2.0, 4.0, 6.0], load_fraction_fn=lambda t: 1.0)
    assert [(b.t_out, b.hours) for b in bins] == [(1.0, 3.0), (3.0, 1.0), (5.0, 1.0)]
    assert WeatherData([10.0]).to_bin_table([0.0, 2.0], load_fraction_fn=lambda t: 0.5) == [Bin(1.0, 0.0, 0.5)]


@pytest.mark.parametrize("edges", [[1.0], [2.0, 1.0], [0.0, 0.0, 1.0], [0.0, float("nan")]])
def test_bad_edges_are_rejected(edges):
    with pytest.raises(WeatherDataError, match="edges"):
        WeatherData([1.0, 2.0]).to_bin_table(edges, load_fraction_fn=lambda t: 0.0)


def test_bin_record_by_position_and_keyword():
    assert Bin(5.0, 10.0, 0.5, 3.2) == Bin(t_out=5.0, hours=10.0, load_fraction=0.5, cop_at_bin=3.2)
    assert Bin(t_out=5.0, hours=10.0, load_fraction=0.5).cop_at_bin is None  # no COP until one is computed


# ---------------------------------------------------------------- weather from arrays
def test_weather_from_arrays_accepts_any_length_and_has_no_latitude():
    w = WeatherData.from_arrays(np.arange(58.0))  # two days and a part day
    assert w.temperature_series().size == 58
    assert np.all(w.humidity_series() == 50.0) and np.all(w.solar_series() == 0.0)
    assert w.climate_zones.get("lat", 39.9) == 39.9


@pytest.mark.parametrize(
    "kwargs, match",
    [
        ({"temperature": [1.0, 2.0], "humidity": [50.0]}, "humidity has 1 values"),
        ({"temperature": [1.0, float("nan")]}, "non-finite"),
        ({"temperature": [1.0], "humidity": [150.0]}, "percent"),
        ({"temperature": [1.0], "solar": [-1.0]}, "solar"),
        ({"temperature": [[1.0]]}, "one-dimensional"),
    ],
)
def test_weather_from_arrays_rejects_inconsistent_data(kwargs, match):
    with pytest.raises(WeatherDataError, match=match):
        WeatherData(**kwargs)


# ---------------------------------------------------------------- against the plain-Python oracle
import reference.weather_data as oracle  # noqa: E402
from fakes.oracle import assert_same_outcome, same_bits  # noqa: E402
from pelorand.core.weather_data import extraterrestrial_normal_w_m2, solar_declination_deg, sun_position  # noqa: E402

NAN, INF = float("nan"), float("inf")


@pytest.mark.parametrize("scenario", sorted(CLIMATE_SCENARIOS))
def test_weather_years_equal_the_oracle_s(scenario):
    for name in CITIES:
        ours, theirs = load_city(name, climate_scenario=scenario), oracle.load_city(name, climate_scenario=scenario)
        for series in ("temperature_series", "humidity_series", "solar_series"):
            assert same_bits(getattr(ours, series)(), getattr(theirs, series)())


def test_sun_of_every_hour_of_the_five_cities_equals_the_oracle_bit_for_bit():
    for c in CITIES.values():
        for k in range(8760):
            day, t = k // 24, k % 24 + 0.5
            assert same_bits(sun_position(c.lat, day, t), oracle.sun_position(c.lat, day, t))
        for day in range(365):
            assert same_bits(extraterrestrial_normal_w_m2(day), oracle.extraterrestrial_normal_w_m2(day))
            assert same_bits(solar_declination_deg(day), oracle.solar_declination_deg(day))


@pytest.mark.parametrize("args", [
    (39.93, 100, 12.5), (40, 0, 0), (90.0, 172, 12.0), (-90, 172, 12.0), (0.0, 79, 6.0), (np.float32(23.13), np.int64(3), 9.5),
    (NAN, 1, 1), (40.0, NAN, 1), (40.0, 1, NAN), (INF, 1, 1), (40.0, -INF, 1), (40.0, 1, INF), (40.0, 1e308, 1),
    (40.0, 1, 1e308), (1e308, 1, 1), (np.float64(INF), 1, 1), ("40", 1, 1), (True, 1, 1), (None, 1, 1),
    (40, np.arange(3), 12), ([40.0, 23.0], 100, [11.5, 12.5]), (40.0, np.str_("x"), 1), (40.0, 1, np.str_("7.5")),
])
def test_sun_position_equals_the_oracle(args):
    assert_same_outcome(sun_position, oracle.sun_position, *args)


@pytest.mark.parametrize("day", [0, 100.5, -3, np.int32(7), np.float32(1.5), NAN, INF, 1e308, "5", True, None, [0, 100],
                                 np.arange(4.0)])
def test_declination_and_extraterrestrial_irradiance_equal_the_oracle(day):
    assert_same_outcome(solar_declination_deg, oracle.solar_declination_deg, day)
    assert_same_outcome(extraterrestrial_normal_w_m2, oracle.extraterrestrial_normal_w_m2, day)
