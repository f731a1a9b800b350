import math

import pytest

from pelorand.core.seasonal_performance import BTU_PER_WH, EU_LABEL_SCALE, IPLV_WEIGHTS, SeasonalPerformance
from pelorand.core.weather_data import Bin


@pytest.mark.parametrize(
    "scop, label",
    [(0.0, "G"), (0.7, "G"), (0.93, "E"), (0.83, "F"), (1.0, "D"), (2.0, "C"), (2.2, "B"), (2.4, "A"),
     (2.825, "A+"), (3.3, "A++"), (4.0, "A+++"), (9.0, "A+++")],
)
def test_eu_label_on_the_811_2013_scale(scop, label):
    assert SeasonalPerformance.eu_energy_label(scop) == label


def test_each_band_starts_at_its_threshold():
    # eta_s = SCOP / 2.5 * 100 - 3: a band holds its lowest eta_s, the next band just below it
    thresholds = SeasonalPerformance.EU_LABEL_THRESHOLDS_PCT
    assert [label for label, _ in thresholds] + ["G"] == list(EU_LABEL_SCALE)
    for position, (label, lowest) in enumerate(thresholds):
        scop = (lowest + 3.0) * 2.5 / 100.0
        assert SeasonalPerformance.seasonal_heating_efficiency_pct(scop) == pytest.approx(lowest, abs=1e-12)
        assert SeasonalPerformance.eu_energy_label(scop * (1 + 1e-9)) == label
        assert SeasonalPerformance.eu_energy_label(scop * (1 - 1e-9)) == EU_LABEL_SCALE[position + 1]


@pytest.mark.parametrize("scop", [float("nan"), float("inf"), -0.5, "abc"])
def test_invalid_scop_is_rejected(scop):
    with pytest.raises(ValueError):
        SeasonalPerformance.eu_energy_label(scop)


# ------------------------------------------------------------ seasonal ratios over bins


def filled(*rows):
    return [Bin(t, h, f, c) for t, h, f, c in rows]


HEATING = filled((-5.0, 100.0, 0.8, 2.0), (5.0, 300.0, 0.4, 4.0), (16.0, 500.0, 0.0, None))
COOLING = filled((30.0, 200.0, 0.5, 5.0), (35.0, 50.0, 1.0, 2.5))


def test_scop_weights_bins_by_their_heat_demand():
    result = SeasonalPerformance.scop(HEATING, bins_cooling=COOLING, design_capacity_kw=8.0)
    # demand 80 and 120 (h x load fraction) at COP 2 and 4, each x 0.9 part-load factor;
    # a bin without demand needs no COP
    assert result.scop_h == pytest.approx(200.0 / (80.0 / 1.8 + 120.0 / 3.6), rel=1e-14)
    assert result.scop_c == pytest.approx(150.0 / (100.0 / 4.5 + 50.0 / 2.25), rel=1e-14)
    assert result.eu_energy_label == SeasonalPerformance.eu_energy_label(result.scop_h)
    assert result.heating_demand_kwh == 1600.0
    controlled = SeasonalPerformance.scop(HEATING, design_capacity_kw=8.0, part_load_factor=1.0, controls_factor=0.95)
    assert controlled.scop_h == pytest.approx(200.0 / (80.0 / 1.9 + 120.0 / 3.8), rel=1e-14)
    assert controlled.scop_c is None


def test_seasons_without_demand_have_no_ratio():
    result = SeasonalPerformance.scop([], bins_cooling=[], design_capacity_kw=5.0)
    assert (result.scop_h, result.scop_c, result.eu_energy_label, result.heating_demand_kwh) == (None, None, None, 0.0)
    assert SeasonalPerformance.seer_hspf([], []) == (None, None)


def test_seer_and_hspf_in_btu_per_wh_with_cycling_loss():
    seer, hspf = SeasonalPerformance.seer_hspf(COOLING, HEATING)
    plf = lambda x: 1.0 - 0.25 * (1.0 - x)  # noqa: E731
    assert seer == pytest.approx(BTU_PER_WH * 150.0 / (100.0 / (5.0 * plf(0.5)) + 50.0 / 2.5), rel=1e-14)
    assert hspf == pytest.approx(BTU_PER_WH * 200.0 / (80.0 / (2.0 * plf(0.8)) + 120.0 / (4.0 * plf(0.4))), rel=1e-14)
    assert SeasonalPerformance.seer_hspf(COOLING, [], cycling_loss_coefficient=0.0)[0] == pytest.approx(
        BTU_PER_WH * 150.0 / (100.0 / 5.0 + 50.0 / 2.5))


@pytest.mark.parametrize(
    "bins, match",
    [
        (filled((0.0, 10.0, 0.5, None)), "heating bin 0 .* has a load but no COP"),
        (filled((0.0, 10.0, 0.5, 3.0), (1.0, 10.0, 0.5, 0.0)), "heating bin 1 cop_at_bin must be > 0"),
        (filled((0.0, math.nan, 0.5, 3.0)), "heating bin 0 hours must be finite"),
        (filled((0.0, 10.0, -0.5, 3.0)), "must be >= 0"),
    ],
)
def test_bins_that_cannot_be_weighted(bins, match):
    with pytest.raises(ValueError, match=match):
        SeasonalPerformance.scop(bins, design_capacity_kw=5.0)
    with pytest.raises(ValueError, match=match):
        SeasonalPerformance.seer_hspf([], bins)


@pytest.mark.parametrize(
    "kwargs, match",
    [({"design_capacity_kw": 0.0}, "design_capacity_kw must be > 0"),
     ({"design_capacity_kw": 5.0, "part_load_factor": 1.5}, "part_load_factor"),
     ({"design_capacity_kw": 5.0, "controls_factor": math.inf}, "controls_factor must be finite")],
)
def test_scop_factors_are_checked(kwargs, match):
    with pytest.raises(ValueError, match=match):
        SeasonalPerformance.scop(HEATING, **kwargs)


def test_iplv_weights():
    for standard, weights in IPLV_WEIGHTS.items():
        assert [r for r, _ in weights] == [1.0, 0.75, 0.5, 0.25]
        assert sum(w for _, w in weights) == pytest.approx(1.0, abs=1e-12), standard
    cops = {1.0: 3.0, 0.75: 4.0, 0.5: 5.0, 0.25: 6.0}
    assert SeasonalPerformance.ipvl(cops) == pytest.approx(0.023 * 3 + 0.415 * 4 + 0.461 * 5 + 0.101 * 6)
    assert SeasonalPerformance.ipvl(cops, standard="ahri") == pytest.approx(0.01 * 3 + 0.42 * 4 + 0.45 * 5 + 0.12 * 6)
    assert SeasonalPerformance.ipvl({1: 3.0, 0.75: 3.0, 0.5: 3.0, 0.25: 3.0}) == pytest.approx(3.0)


@pytest.mark.parametrize(
    "cops, standard, match",
    [({1.0: 3.0, 0.75: 3.0, 0.5: 3.0}, "gb", "part-load ratio 0.25"),
     ({1.0: 3.0, 0.75: 3.0, 0.5: math.nan, 0.25: 3.0}, "gb", "must be finite"),
     ({1.0: 3.0, 0.75: 3.0, 0.5: -1.0, 0.25: 3.0}, "gb", "must be > 0"),
     ({1.0: 3.0, 0.75: 3.0, 0.5: 3.0, 0.25: 3.0}, "eu", "unknown IPLV standard 'eu'; supported: gb, gb50189, ahri")],
)
def test_iplv_refuses_incomplete_or_unusable_cops(cops, standard, match):
    with pytest.raises(ValueError, match=match):
        SeasonalPerformance.ipvl(cops, standard=standard)
