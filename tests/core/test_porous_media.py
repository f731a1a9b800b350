"""Effective vapour permeability of the dried layer (Knudsen and molecular diffusion in series)."""
import math

import pytest

from pelorand.core.porous_media import PorousMediaTransport as PMT

K = PMT.effective_vapor_permeability


def test_series_combination_of_knudsen_and_molecular_diffusion():
    r, eps, tau, T, P, p_w = 2e-5, 0.9, 2.0, -30.0, 10.0, 38.0
    d_k = (2.0 / 3.0) * r * math.sqrt(8.0 * 461.5 * (T + 273.16) / math.pi)
    d_m = 2.19e-5 * ((T + 273.16) / 273.15) ** 1.81 * 101325.0 / (0.5 * (P + p_w))
    assert K(r, eps, tau, T, P, p_w) == pytest.approx((eps / tau) / (1 / d_k + 1 / d_m), rel=1e-14)
    assert 1e-3 < K(r, eps, tau, T, P, p_w) < 1e-2


def test_trends():
    base = (2e-5, 0.9, 2.0, -30.0, 10.0, 38.0)
    k0 = K(*base)
    # Knudsen-dominated at freeze-drying pressures: about proportional to the pore radius.
    assert K(4e-5, *base[1:]) / k0 == pytest.approx(2.0, rel=0.1) and K(4e-5, *base[1:]) / k0 < 2.0
    assert K(2e-5, 0.45, *base[2:]) == pytest.approx(k0 / 2) and K(2e-5, 0.9, 4.0, *base[3:]) == pytest.approx(k0 / 2)
    assert K(*base[:4], 100.0, 38.0) < k0  # more inert gas, slower molecular diffusion
    assert K(*base[:3], 0.0, 10.0, 38.0) > k0  # warmer, faster


@pytest.mark.parametrize("args, message", [
    ((0.0, 0.9, 2, -30, 10, 38), "Pore radius must be > 0 m; got 0.0 m."),
    ((2e-5, 1.5, 2, -30, 10, 38), "Porosity must be in (0, 1]; got 1.5."),
    ((2e-5, 0.9, 0.5, -30, 10, 38), "Tortuosity must be >= 1; got 0.5."),
    ((2e-5, 0.9, 2, -300, 10, 38), "Temperature must be above -273.16 °C; got -300.0 °C."),
    ((2e-5, 0.9, 2, -30, 0, 38), "Chamber pressure must be > 0 Pa; got 0.0 Pa."),
    ((2e-5, 0.9, 2, -30, 10, -1), "Vapour pressure must be >= 0 Pa; got -1.0 Pa."),
    ((2e-5, 0.9, 2, math.nan, 10, 38), "Temperature must be finite, got nan"),
])
def test_argument_checks(args, message):
    with pytest.raises(ValueError) as err:
        K(*args)
    assert str(err.value) == message
