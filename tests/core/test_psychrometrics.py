import numpy as np
import pytest

from pelorand.core.psychrometrics import (
    enthalpy,
    mixing_ratio,
    pmv_ppd,
    relative_humidity_to_mixing_ratio,
    saturated_vapor_pressure,
)

# ASHRAE Handbook Fundamentals, thermodynamic properties of water at saturation (kPa)
ASHRAE_PWS_KPA = [
    (-40.0, 0.01285),
    (-20.0, 0.10326),
    (-10.0, 0.25990),
    (0.0, 0.61121),
    (10.0, 1.2282),
    (20.0, 2.3392),
    (30.0, 4.2467),
    (40.0, 7.3844),
    (60.0, 19.946),
    (100.0, 101.42),
]


@pytest.mark.parametrize("t, p_kpa", ASHRAE_PWS_KPA)
def test_saturation_pressure_matches_ashrae_table(t, p_kpa):
    assert saturated_vapor_pressure(t) == pytest.approx(p_kpa * 1000.0, rel=2e-3)


def test_saturation_pressure_scalar_and_array_agree():
    t = np.array([-15.0, 0.0, 25.0])
    arr = saturated_vapor_pressure(t)
    assert isinstance(arr, np.ndarray) and arr.shape == (3,)
    assert isinstance(saturated_vapor_pressure(25.0), float)
    assert arr.tolist() == [saturated_vapor_pressure(x) for x in t]


@pytest.mark.parametrize("bad", [float("nan"), -150.0, 250.0])
def test_saturation_pressure_rejects_out_of_range(bad):
    with pytest.raises(ValueError, match="temperature"):
        saturated_vapor_pressure(bad)


def test_humidity_ratio_and_enthalpy_of_a_reference_state():
    # 25 degC, 50 % RH at sea level: W ~ 0.00988 kg/kg, h ~ 50.3 kJ/kg (psychrometric chart)
    w = relative_humidity_to_mixing_ratio(25.0, 50.0)
    assert w == pytest.approx(0.00988, rel=5e-3)
    assert enthalpy(25.0, w) == pytest.approx(50.3, abs=0.2)
    assert enthalpy(0.0, 0.0) == 0.0
    assert mixing_ratio(0.0) == 0.0


@pytest.mark.parametrize("call", [lambda: mixing_ratio(-1.0), lambda: mixing_ratio(101325.0), lambda: enthalpy(20.0, -0.001)])
def test_nonsense_states_are_rejected(call):
    with pytest.raises(ValueError):
        call()


# ISO 7730:2005 Annex D, Table D.1: (ta, tr, va, RH, met, clo) -> PMV, PPD
ISO_7730_EXAMPLES = [
    (22.0, 22.0, 0.1, 0.60, 1.2, 0.5, -0.75, 17),
    (27.0, 27.0, 0.1, 0.60, 1.2, 0.5, 0.77, 17),
    (27.0, 27.0, 0.3, 0.60, 1.2, 0.5, 0.44, 9),
    (23.5, 25.5, 0.1, 0.60, 1.2, 0.5, -0.01, 5),
    (23.5, 25.5, 0.3, 0.60, 1.2, 0.5, -0.55, 11),
    (19.0, 19.0, 0.1, 0.40, 1.2, 1.0, -0.60, 13),
    (23.5, 23.5, 0.1, 0.40, 1.2, 1.0, 0.36, 8),
    (23.5, 23.5, 0.3, 0.40, 1.2, 1.0, 0.12, 5),
    (23.0, 21.0, 0.1, 0.40, 1.2, 1.0, 0.05, 5),
    (23.0, 21.0, 0.3, 0.40, 1.2, 1.0, -0.16, 6),
    (22.0, 22.0, 0.1, 0.60, 1.6, 0.5, 0.05, 5),
    (27.0, 27.0, 0.1, 0.60, 1.6, 0.5, 1.17, 34),
    (27.0, 27.0, 0.3, 0.60, 1.6, 0.5, 0.95, 24),
]


@pytest.mark.parametrize("ta, tr, v, rh, met, clo, pmv, ppd", ISO_7730_EXAMPLES)
def test_pmv_ppd_matches_iso_7730_annex(ta, tr, v, rh, met, clo, pmv, ppd):
    result = pmv_ppd(ta, tr, v, rh, met, clo)
    assert set(result) == {"pmv", "ppd"}
    assert result["pmv"] == pytest.approx(pmv, abs=0.015)
    assert result["ppd"] == pytest.approx(ppd, abs=1.0)


def test_ppd_is_at_least_five_percent():
    assert pmv_ppd(24.0, 24.0, 0.1, 0.5, 1.2, 0.7)["ppd"] >= 5.0


@pytest.mark.parametrize(
    "args, match",
    [
        ((24.0, 24.0, 0.1, 50.0, 1.2, 0.7), "fraction"),
        ((24.0, 24.0, -0.1, 0.5, 1.2, 0.7), "air speed"),
        ((24.0, 24.0, 0.1, 0.5, 0.0, 0.7), "metabolic"),
        ((24.0, 24.0, 0.1, 0.5, 1.2, -1.0), "clothing"),
        ((float("nan"), 24.0, 0.1, 0.5, 1.2, 0.7), "air temperature"),
    ],
)
def test_pmv_rejects_nonsense_inputs(args, match):
    with pytest.raises(ValueError, match=match):
        pmv_ppd(*args)


# ---------------------------------------------------------------- against the plain-Python oracle
import reference.psychrometrics as oracle  # noqa: E402
from fakes.oracle import assert_same_outcome, same_bits  # noqa: E402
from pelorand.core.weather_data import CITIES, load_city  # noqa: E402

NAN, INF = float("nan"), float("inf")


def test_hourly_states_of_the_five_cities_equal_the_oracle_bit_for_bit():
    for city in CITIES:
        w = load_city(city)
        for t, rh in zip(w.temperature_series().tolist() + [20.0, 26.0], w.humidity_series().tolist() + [50.0, 50.0]):
            p_ws = saturated_vapor_pressure(t)
            assert same_bits(p_ws, oracle.saturated_vapor_pressure(t))
            x = mixing_ratio(rh / 100.0 * p_ws)
            assert same_bits(x, oracle.mixing_ratio(rh / 100.0 * p_ws))
            assert same_bits(enthalpy(t, x), oracle.enthalpy(t, x))


@pytest.mark.parametrize("t", [
    25.0, 25, -0.0, -1e-300, -100.0, 200.0, -100.00000000000001, 200.00000000000003, NAN, INF, -INF,
    np.float32(3.3), np.int64(-5), np.float64(NAN), True, "20", "abc", None, [1.0, -5.0, 0.0], np.array([[1.0, 250.0]]),
    np.array(5.0), [], [np.float32(-40.0)],
])
def test_saturation_pressure_equals_the_oracle(t):
    assert_same_outcome(saturated_vapor_pressure, oracle.saturated_vapor_pressure, t)


@pytest.mark.parametrize("args", [
    (1000.0,), (1000,), ("1000",), (np.float32(1000.0),), (0.0,), (-0.0,), (-1.0,), (101325.0,), (101324.9,), (NAN,),
    (INF,), (None,), ("x",), (1000.0, 50000.0), (1000.0, NAN), (NAN, None), (None, NAN), (2000.0, 1000.0), (1000.0, "2e4"),
])
def test_mixing_ratio_equals_the_oracle(args):
    assert_same_outcome(mixing_ratio, oracle.mixing_ratio, *args)


@pytest.mark.parametrize("args", [
    (25.0, 0.01), (25, 0), ("25", "0.01"), (-0.0, 0.0), (NAN, 0.01), (25.0, NAN), (25.0, -0.001), (None, 0.01),
    (25.0, None), (NAN, None), (INF, -1.0), (np.float32(21.5), np.float64(0.007)),
])
def test_enthalpy_equals_the_oracle(args):
    assert_same_outcome(enthalpy, oracle.enthalpy, *args)


def test_keywords_and_defaults_are_the_oracle_s():
    assert mixing_ratio(p_w=1000.0, p_total=90000.0) == oracle.mixing_ratio(1000.0, 90000.0)
    assert enthalpy(w=0.01, t_c=20.0) == oracle.enthalpy(20.0, 0.01)
    assert saturated_vapor_pressure(t_c=-3.0) == oracle.saturated_vapor_pressure(-3.0)
