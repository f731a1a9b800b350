"""Radiation-exchange stand-in: mean beam length, path lengths and WSGG emissivity."""

import math

import pytest

from pelorand.core import radiation_exchange as rx


def test_beam_length_and_path_lengths():
    assert rx._SIGMA == 5.670374419e-8
    assert rx.mean_beam_length(27.0, 54.0) == pytest.approx(1.8, rel=1e-15)
    pl = rx.flue_gas_pressure_length({"CO2": 0.08, "H2O": 0.16, "N2": 0.74}, 2.0)
    assert pl == pytest.approx({"p_total_L": 0.48, "p_h2o_L": 0.32, "p_co2_L": 0.16}, rel=1e-14)
    assert rx.flue_gas_pressure_length({"N2": 1.0}, 2.0)["p_total_L"] == 0.0


def test_emissivity_is_bounded_and_follows_path_length_and_temperature():
    assert rx.gas_emissivity_wsgg(1500.0, 0.0) == 0.0
    eps = [rx.gas_emissivity_wsgg(1500.0, pl) for pl in (0.05, 0.2, 1.0, 5.0)]
    assert eps == sorted(eps) and 0.0 < eps[0] and eps[-1] < 1.0
    assert rx.gas_emissivity_wsgg(2000.0, 0.5) < rx.gas_emissivity_wsgg(1000.0, 0.5)
    # Hottel-chart order of magnitude for natural-gas flue gas, pL 0.5 atm m at 1500 K
    assert 0.2 < rx.gas_emissivity_wsgg(1500.0, 0.5) < 0.4


@pytest.mark.parametrize("call", [
    lambda: rx.mean_beam_length(0.0, 10.0),
    lambda: rx.mean_beam_length(math.nan, 10.0),
    lambda: rx.gas_emissivity_wsgg(math.inf, 0.5),
    lambda: rx.gas_emissivity_wsgg(1500.0, -0.1),
])
def test_unusable_inputs_are_rejected(call):
    with pytest.raises(ValueError):
        call()
