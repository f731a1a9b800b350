"""Pressure-gauge and probe models, and the synthetic sensor signals of a cycle."""
import dataclasses
import math
from types import SimpleNamespace

import numpy as np
import pytest

from fakes import Spy
from fakes.conversions import Converting
from fakes.lyophilization import make_result, result_object
from pelorand.suites.pharma.lyophilization import sensors as ss
from pelorand.suites.pharma.lyophilization.sensors import (
    SimulatedPATResult,
    capacitance_reading,
    pirani_cm_ratio,
    pirani_reading,
    simulate_pat,
    wireless_probe_reading,
)

T_LAG = [0.0, 10.0, 20.0, 20.0, 2020.0]
PRODUCT = [-40.0, -30.0, -30.0, -10.0, -10.0]
LAGGED = [-40.0, -36.06530659712634, -33.67879441171443, -33.67879441171443, -10.0]


def test_module_surface():
    assert ss.__all__ == ["pirani_reading", "capacitance_reading", "pirani_cm_ratio", "wireless_probe_reading",
                          "simulate_pat", "SimulatedPATResult"]
    assert (ss._WATER_VAPOR_FACTOR, ss._CALIBRATION_TEMPERATURE, ss._M_DOT_HALF, ss._P_MIN) == (1.3, 295.0, 5e-5, 1e-9)
    assert [f.name for f in dataclasses.fields(SimulatedPATResult)] == [
        "t", "P_pirani", "P_cm", "ratio", "T_probe", "T_interface_est", "metadata"]
    assert SimulatedPATResult(1, 2, 3, 4, 5, 6).metadata == {}


def test_pirani_model():
    assert pirani_reading(100.0, 25.0) == 129.30927311590776
    assert pirani_reading(100.0, 25.0, 0.0) == 99.46867162762135
    assert pirani_reading(100.0, 21.84, 0.0) == 100.0
    assert pirani_reading(100.0, 21.84, 0.5) == 100.0 * 1.15
    assert pirani_reading(0, 25.0) == 0.0 and pirani_reading(50, 25, 0, 298.16) == 50.0
    assert capacitance_reading(0.0) == 0.0 and capacitance_reading(12) == 12.0


def test_water_vapour_factor_is_read_at_each_call(monkeypatch):
    monkeypatch.setattr(ss, "_WATER_VAPOR_FACTOR", 1.5)
    assert pirani_reading(100.0, 21.84) == 150.0


@pytest.mark.parametrize("args, message", [
    ((-1.0, 25.0), "Total pressure must be >= 0 Pa; got -1.0."),
    ((math.nan, 25.0), "Total pressure must be >= 0 Pa; got nan."),
    ((10.0, -300.0, 1.5), "Water-vapour fraction must be in [0, 1]; got 1.5."),
    ((10.0, 25.0, math.nan), "Water-vapour fraction must be in [0, 1]; got nan."),
    ((10.0, -273.16), "Gas temperature must be > 0 K; got 0.0 K."),
    ((10.0, -300), "Gas temperature must be > 0 K; got -26.839999999999975 K."),
    ((10.0, 25.0, 1.0, 0), "Calibration temperature must be > 0 K; got 0.0 K."),
    # Infinite inputs, after the checks above: the reading would be infinite or zero.
    ((math.inf, 25.0), "Total pressure must be finite; got inf."),
    ((10.0, math.inf), "Gas temperature must be finite; got inf °C."),
    ((10.0, 25.0, 1.0, math.inf), "Calibration temperature must be finite; got inf K."),
])
def test_pirani_checks_in_order(args, message):
    with pytest.raises(ValueError) as err:
        pirani_reading(*args)
    assert str(err.value) == message


def test_scalars_only():
    with pytest.raises(ValueError, match="^Total pressure must be >= 0 Pa; got -2.0.$"):
        capacitance_reading(-2)
    with pytest.raises(ValueError, match="^Total pressure must be finite; got inf.$"):
        capacitance_reading(math.inf)
    with pytest.raises(TypeError):
        pirani_reading(np.array([1.0, 2.0]), 25.0)
    with pytest.raises(TypeError):
        capacitance_reading("10")
    # converted on entry, in order: the first argument that is not a number is the one named
    with pytest.raises(TypeError, match="not str"):
        pirani_reading(10.0, "warm", None)


def test_water_vapour_fraction():
    x = ss._water_vapor_fraction(np.array([0.0, 5e-5, 1e-3, -1e-5]), 5e-5)
    assert x.tolist()[:2] == [0.0, 0.5] and 0.95 < x[2] < 1.0 and x[3] == 0.0
    with pytest.warns(RuntimeWarning):
        assert math.isnan(ss._water_vapor_fraction(np.array([0.0]), 0.0)[0])


def test_ratio_series():
    res = make_result(chamber_pressure_actual=[0.0] + [10.0] * 10, sublimation_rate=[5e-5] + [0.0] * 10)
    ratio = pirani_cm_ratio(res)
    assert ratio[0] == 0.0  # 0 Pa over the 1e-9 floor, no division error
    np.testing.assert_array_equal(ratio[1:], (295.0 / 298.16) ** 0.5)
    assert ratio[1] == pytest.approx(0.99469, abs=1e-5)
    rising = pirani_cm_ratio(make_result())
    assert np.all(rising > 1.0) and np.all(np.diff(rising) < 0)  # relaxes as the flux dies out


def test_ratio_edge_cases():
    assert pirani_cm_ratio(result_object(chamber_pressure_actual=[], sublimation_rate=[]), t_gas_c=-500).size == 0
    with pytest.raises(ValueError, match=r"^Water-vapour fraction must be in \[0, 1\]; got nan.$"):
        with pytest.warns(RuntimeWarning):
            pirani_cm_ratio(make_result(sublimation_rate=[0.0] * 11), m_dot_half=0.0)
    with pytest.raises(ValueError, match=r"^chamber_pressure_actual must be one-dimensional; got shape \(\)\.$"):
        pirani_cm_ratio(result_object(chamber_pressure_actual=5.0))
    # A flux series of another length is refused, not paired or broadcast.
    for rates in ([1e-5], [1e-5] * 12):
        with pytest.raises(ValueError) as err:
            pirani_cm_ratio(result_object(sublimation_rate=rates))
        assert str(err.value) == ("Sublimation-rate series must have the length of the chamber-pressure series; "
                                  f"got {len(rates)} vs 11.")


def test_ratio_calls_the_gauge_through_the_module(monkeypatch):
    gauge = Spy(returns=1.0)
    monkeypatch.setattr(ss, "pirani_reading", gauge)
    ratio = pirani_cm_ratio(make_result(), 20.0, 1e-4, 290.0)
    assert len(gauge.calls) == 11 and np.all(ratio == 0.1)
    args, kwargs = gauge.calls[0]
    assert len(args) == 4 and (args[1], args[3]) == (20.0, 290.0) and kwargs == {}
    assert args[2] == 1.2e-4 / (1.2e-4 + 1e-4)  # the vapour fraction of the first point


class Enough(Exception):
    pass


def test_ratio_reads_pressures_a_replaced_gauge_cannot_free(monkeypatch):
    # 5 million points (40 MB: a buffer of its own mapping); the replaced gauge
    # shrinks the result's pressure array on its first call, which unmaps all
    # of it past the first page while the series is being read.
    pressures = np.linspace(5.0, 15.0, 5_000_000).copy()
    original = pressures.copy()
    result = SimpleNamespace(chamber_pressure_actual=pressures, sublimation_rate=np.zeros(pressures.size))
    seen = []

    def gauge(p, t_gas, x_w, t_cal):
        if not seen:
            pressures.resize(1, refcheck=False)
        seen.append(p)
        if len(seen) == 2000:
            raise Enough
        return p

    monkeypatch.setattr(ss, "pirani_reading", gauge)
    with pytest.raises(Enough):
        pirani_cm_ratio(result)
    assert seen == original[:2000].tolist()


# ------------------------------------------------------------------ probe

def test_probe_lag():
    assert wireless_probe_reading(T_LAG, PRODUCT, 20, 0).tolist() == LAGGED
    assert wireless_probe_reading([5.0], [-12.0], noise=0.0).tolist() == [-12.0]


def test_probe_noise_is_numpy_seeded():
    lag = wireless_probe_reading(T_LAG, PRODUCT, 20.0, 0.0)
    noisy = wireless_probe_reading(T_LAG, PRODUCT, 20.0, 0.3, seed=8)
    np.testing.assert_array_equal(noisy, lag + np.random.default_rng(8).normal(0.0, 0.3, (5,)))
    np.testing.assert_array_equal(wireless_probe_reading(T_LAG, PRODUCT, 20.0, 0.3, seed=8.9), noisy)
    assert not np.array_equal(wireless_probe_reading(T_LAG, PRODUCT), wireless_probe_reading(T_LAG, PRODUCT))
    np.testing.assert_array_equal(wireless_probe_reading(T_LAG, PRODUCT, 20.0, 0.0, seed="ignored"), lag)
    with pytest.raises(TypeError):
        wireless_probe_reading(T_LAG, PRODUCT, seed="8")


def test_probe_noise_is_added_as_numpy_adds_it(monkeypatch):
    # A generator double that draws one number: it broadcasts over the series.
    monkeypatch.setattr(np.random, "default_rng", lambda seed=None: SimpleNamespace(normal=lambda mu, sd, size: 0.25))
    np.testing.assert_array_equal(wireless_probe_reading(T_LAG, PRODUCT, 20.0, 0.1, 1), np.array(LAGGED) + 0.25)


@pytest.mark.parametrize("args, message", [
    ((T_LAG, PRODUCT, 0), "Probe time constant must be > 0 s; got 0.0."),
    ((T_LAG, PRODUCT, 20, -0.1), "Noise std must be >= 0 °C; got -0.1."),
    ((T_LAG, PRODUCT[:4]), "t and t_product must be non-empty equal-length arrays; got (5,) vs (4,)."),
    (([], []), "t and t_product must be non-empty equal-length arrays; got (0,) vs (0,)."),
    (([0.0, 10.0, 5.0], [1.0, 2.0, 3.0]), "Time grid must be non-decreasing."),
    (([0.0, 10.0, 5.0, math.nan], [1.0, 2.0, 3.0, 4.0]), "Time grid must be non-decreasing."),
    # A NaN step would hold the reading and a NaN or infinite value poison every later one.
    (([0.0, math.nan, 20.0], [1.0, 2.0, 3.0]), "Time grid must be finite; got nan s."),
    (([0.0, 10.0, math.inf], [1.0, 2.0, 3.0]), "Time grid must be finite; got inf s."),
    (([0.0, 10.0, 20.0], [1.0, math.nan, 3.0]), "Product temperature must be finite; got nan °C."),
    ((T_LAG, PRODUCT, 20, math.inf), "Noise std must be finite; got inf °C."),
    (([0.0, 10.0, 5.0], [1.0, 2.0, 3.0], 20, math.inf), "Time grid must be non-decreasing."),
])
def test_probe_checks_in_order(args, message):
    with pytest.raises(ValueError) as err:
        wireless_probe_reading(*args)
    assert str(err.value) == message


def test_probe_reads_a_time_grid_that_converting_the_product_temperatures_resizes():
    # The grid is taken after the product temperatures are converted: it is
    # read at its new length, which no longer matches.
    t = np.array(T_LAG)
    shrinking = Converting(-30.0, lambda: t.resize(2, refcheck=False))
    with pytest.raises(ValueError, match=r"^t and t_product must be non-empty equal-length arrays; got \(2,\) vs "
                                         r"\(5,\)\.$"):
        wireless_probe_reading(t, [-40.0, shrinking, -30.0, -10.0, -10.0], 20.0, 0.0)


# ------------------------------------------------------------ simulate_pat

def test_simulated_signals():
    res = make_result()
    pat = simulate_pat(res, t_gas_c=25, seed=4)
    assert isinstance(pat, SimulatedPATResult)
    np.testing.assert_array_equal(pat.t, res.time)
    np.testing.assert_array_equal(pat.P_cm, res.chamber_pressure_actual)
    np.testing.assert_array_equal(pat.ratio, pirani_cm_ratio(res, 25.0, 5e-5))
    np.testing.assert_array_equal(pat.T_probe, wireless_probe_reading(res.time, res.T_bottom, 20.0, 0.1, 4))
    np.testing.assert_array_equal(pat.T_interface_est, res.T_front)
    assert pat.metadata == {"t_gas_C": 25.0, "tau_probe_s": 20.0, "noise_C": 0.1, "seed": 4,
                            "m_dot_half_kg_m2s": 5e-5, "primary_drying_end_time_s": 36000.0}
    assert type(pat.metadata["t_gas_C"]) is float
    assert simulate_pat(res).metadata["seed"] is None
    quiet = simulate_pat(res, noise=0, seed=1)
    assert quiet.metadata["noise_C"] == 0.0
    np.testing.assert_array_equal(quiet.T_probe, wireless_probe_reading(res.time, res.T_bottom, 20.0, 0.0))


def test_simulated_signals_at_the_calibration_temperature():
    res = make_result(sublimation_rate=[0.0] * 11)
    pat = simulate_pat(res, t_gas_c=21.84, noise=0)
    np.testing.assert_array_equal(pat.P_pirani, pat.P_cm)
    assert np.all(pat.ratio == 1.0)


def test_simulated_signals_failures():
    with pytest.raises(ValueError, match="^Total pressure must be >= 0 Pa; got -1.0.$"):
        simulate_pat(result_object(chamber_pressure_actual=[-1.0] * 11), tau_probe=0)
    empty = result_object(time=[], chamber_pressure_actual=[], sublimation_rate=[], T_bottom=[], T_front=[])
    with pytest.raises(ValueError) as err:
        simulate_pat(empty, t_gas_c=-500.0)
    assert str(err.value) == "t and t_product must be non-empty equal-length arrays; got (0,) vs (0,)."
    with pytest.raises(TypeError):
        simulate_pat(result_object(end_time=None))
    # The front temperature is passed through whatever its length.
    assert simulate_pat(result_object(T_front=[-30.0, -29.0])).T_interface_est.tolist() == [-30.0, -29.0]


def test_simulated_signals_call_the_models_through_the_module(monkeypatch):
    gauge = Spy(wraps=pirani_reading)
    probe = Spy(returns=np.zeros(11))
    monkeypatch.setattr(ss, "pirani_reading", gauge)
    monkeypatch.setattr(ss, "wireless_probe_reading", probe)
    res = make_result()
    pat = simulate_pat(res, 30.0, 15.0, 0.2, 6, 1e-4)
    assert [len(args) for args, kwargs in gauge.calls] == [3] * 11 and gauge.calls[0][0][1] == 30.0
    (args, kwargs), = probe.calls
    assert len(args) == 5 and kwargs == {} and args[2:] == (15.0, 0.2, 6)
    np.testing.assert_array_equal(args[1], res.T_bottom)
    assert pat.T_probe is probe.returns
