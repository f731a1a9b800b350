"""Ice vapour pressure and sorption isotherms of the phase-equilibrium service."""
import math

import numpy as np
import pytest

from pelorand.core.phase_equilibrium import SORPTION_MODELS, PhaseEquilibrium as PE


@pytest.mark.parametrize("t_c, p_pa, tol", [
    (-40.0, 12.84, 0.01),        # published sublimation pressures of ice
    (-20.0, 103.24, 0.01),
    (0.0, 611.15, 0.01),
    (0.01, 611.657, 1e-9),       # the triple point
    (230.0 - 273.15, 8.947352740189, 1e-9),   # check values of the IAPWS 2011 release
])
def test_ice_pressure_against_published_values(t_c, p_pa, tol):
    p = PE.ice_saturation_pressure(t_c)
    assert type(p) is float and p == pytest.approx(p_pa, abs=tol)


def test_ice_pressure_rises_smoothly_from_minus_80_to_0_and_takes_arrays():
    t = np.linspace(-80.0, 0.0, 8001)
    p = PE.ice_saturation_pressure(t)
    assert p.shape == t.shape and np.all(np.diff(p) > 0)
    assert np.max(np.abs(np.diff(np.log(p), 2))) < 1e-6  # no kinks
    assert PE.ice_saturation_pressure(np.float64(-20.0)) == PE.ice_saturation_pressure(-20)


@pytest.mark.parametrize("bad", [float("nan"), float("inf"), -230.0, 5.0])
def test_ice_pressure_refuses_temperatures_outside_the_correlation(bad):
    with pytest.raises(ValueError, match="Ice temperature must be in"):
        PE.ice_saturation_pressure(bad)
    with pytest.raises(ValueError, match="Ice temperature must be in"):
        PE.ice_saturation_pressure(np.array([-20.0, bad]))


ISOTHERMS = {
    "bet": ({"m0": 0.06, "C": 8.0}, lambda a, p: p["m0"] * p["C"] * a / ((1 - a) * (1 - a + p["C"] * a))),
    "gab": ({"m0": 0.05, "C": 10.0, "K": 0.9},
            lambda a, p: p["m0"] * p["C"] * p["K"] * a / ((1 - p["K"] * a) * (1 - p["K"] * a + p["C"] * p["K"] * a))),
    "oswin": ({"A": 0.05, "B": 0.4}, lambda a, p: p["A"] * (a / (1 - a)) ** p["B"]),
}


@pytest.mark.parametrize("model", list(ISOTHERMS))
@pytest.mark.parametrize("a_w", [0.02, 0.1, 0.3, 0.6, 0.9])
def test_sorption_isotherms_invert_their_moisture(model, a_w):
    params, moisture = ISOTHERMS[model]
    assert set(SORPTION_MODELS[model]) == set(params)
    m = moisture(a_w, params)
    assert PE.water_activity_sorption(m, model, {**params, "note": "ignored"}, 25.0) == pytest.approx(a_w, rel=1e-12)
    assert PE.water_activity_sorption(0.0, model, params, 25.0) == 0.0


def test_gab_moisture_beyond_the_isotherm_is_free_water():
    assert PE.water_activity_sorption(50.0, "gab", {"m0": 0.05, "C": 10.0, "K": 0.8}, 25.0) == 1.0


@pytest.mark.parametrize("m, model, params, message", [
    (0.05, "GAB", {"m0": 0.05, "C": 10.0, "K": 0.9}, "Unknown sorption model 'GAB'. Expected: bet, gab, oswin."),
    (0.05, "bet", {"m0": 0.05}, "Sorption model 'bet' needs parameter 'C'"),
    (0.05, "oswin", {"A": 0.05, "B": 0.0}, "Sorption parameter B must be > 0; got 0.0."),
    (-0.01, "oswin", {"A": 0.05, "B": 0.4}, "Moisture content must be >= 0 kg/kg; got -0.01."),
    (math.nan, "oswin", {"A": 0.05, "B": 0.4}, "Moisture content must be finite"),
])
def test_sorption_errors(m, model, params, message):
    with pytest.raises(ValueError) as err:
        PE.water_activity_sorption(m, model, params, 25.0)
    assert str(err.value).startswith(message)
