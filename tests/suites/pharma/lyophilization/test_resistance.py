"""Dried-layer resistance from the effective vapour permeability of the cake."""
import math

import pytest

from fakes import Spy
from pelorand.core.phase_equilibrium import PhaseEquilibrium
from pelorand.core.porous_media import PorousMediaTransport
from pelorand.suites.pharma.lyophilization import resistance as rs
from pelorand.suites.pharma.lyophilization.resistance import (
    dried_layer_resistance as rp_of,
    specific_resistance_from_pore_radius as specific,
)

CAKE = (2e-5, 0.9, 2.0, -30.0, 10.0)  # pore radius, porosity, tortuosity, °C, Pa


def test_module_surface():
    assert rs.__all__ == ["specific_resistance_from_pore_radius", "dried_layer_resistance"]
    assert (rs._R_VAPOUR, rs._COLLAPSE_FACTOR, rs._COLLAPSE_FRACTION) == (461.5, 3.0, 0.8)
    assert rs.PhaseEquilibrium is PhaseEquilibrium and rs.PorousMediaTransport is PorousMediaTransport


def test_specific_resistance_from_the_services():
    p_w = PhaseEquilibrium.ice_saturation_pressure(-30.0)
    k = PorousMediaTransport.effective_vapor_permeability(2e-5, 0.9, 2.0, -30.0, 10.0, p_w)
    assert specific(*CAKE) == 461.5 * (-30.0 + 273.16) / k
    # A typical sucrose cake: about 4 cm²·Torr·h/g per cm of dried layer.
    assert 1e5 < specific(*CAKE) * 0.01 < 1e6


@pytest.mark.parametrize("pressure, sent", [(0.5, 1.0), (5.0, 5.0), (-3, 1.0)])
def test_services_are_called_on_the_classes_with_the_floored_pressure(monkeypatch, pressure, sent):
    ice = Spy(returns=100.0)
    perm = Spy(returns=0.002)
    monkeypatch.setattr(rs.PhaseEquilibrium, "ice_saturation_pressure", ice)
    monkeypatch.setattr(rs.PorousMediaTransport, "effective_vapor_permeability", perm)
    assert specific(2e-5, 1.5, 2, -20, pressure) == 461.5 * (-20 + 273.16) / 0.002  # no checks of its own
    assert ice.calls[0][0] == (-20.0,)
    assert perm.calls[0][0] == (2e-5, 1.5, 2.0, -20.0, sent, 100.0)


@pytest.mark.parametrize("k_eff", [0.0, -1e-3, math.nan])
def test_non_positive_permeability_is_a_division_error(monkeypatch, k_eff):
    monkeypatch.setattr(rs.PorousMediaTransport, "effective_vapor_permeability", lambda *a: k_eff)
    with pytest.raises(ZeroDivisionError, match="Effective vapour permeability must be > 0"):
        specific(*CAKE)


@pytest.mark.parametrize("pore_radius, temperature, message", [
    # A tiny pore leaves a permeability whose reciprocal overflows.
    (1e-310, -30.0, "Specific resistance must be finite; got inf 1/s (r_p=1e-310, eps=0.9, tau=2.0, T=-30.0 °C, "
                    "P=10.0 Pa, K_eff="),
    (2e-5, -300.0, "Dried-layer temperature must be above -273.16 °C; got -300.0 °C."),
])
def test_specific_resistance_that_cannot_be_formed_is_refused(monkeypatch, pore_radius, temperature, message):
    # Services that answer at any temperature (the packaged ones refuse -300 °C themselves).
    monkeypatch.setattr(rs.PhaseEquilibrium, "ice_saturation_pressure", lambda T: 38.0)
    monkeypatch.setattr(rs.PorousMediaTransport, "effective_vapor_permeability", lambda r, *a: r * 1e-3)
    for call in (lambda: specific(pore_radius, 0.9, 2.0, temperature, 10.0),
                 lambda: rp_of(0.005, 0.01, pore_radius, 0.9, 2.0, temperature, 10.0)):
        with pytest.raises(ValueError) as err:
            call()
        assert str(err.value).startswith(message)


def test_models():
    s_r = specific(*CAKE)
    L = 0.01
    assert rp_of(L / 2, L, *CAKE) == s_r * L / 2
    assert rp_of(L / 2, L, *CAKE, model="power_law", power_law_exponent=2) == pytest.approx(s_r * L / 4, rel=1e-15)
    assert rp_of(0.004, L, *CAKE, model="power_law") == pytest.approx(rp_of(0.004, L, *CAKE), rel=1e-15)
    power = rp_of(0.8, 1.0, *CAKE, model="power_law")
    assert rp_of(0.8, 1.0, *CAKE, model="collapse_aware") == power  # the threshold itself does not trigger
    assert rp_of(0.81, 1.0, *CAKE, model="collapse_aware") == 3.0 * rp_of(0.81, 1.0, *CAKE, model="power_law")
    assert rp_of(1.0, 1.0, *CAKE, model="collapse_aware") == pytest.approx(3.0 * s_r, rel=1e-15)
    assert rp_of(0.9, 1.0, *CAKE, model="collapse_aware", collapse_resistance_factor=0.5,
                 collapse_threshold_fraction=0.5) == 0.5 * rp_of(0.9, 1.0, *CAKE, model="power_law")
    assert rp_of(1.0, 1.0, *CAKE, model="collapse_aware", collapse_threshold_fraction=1.0) == power / 0.8


@pytest.mark.parametrize("args, kwargs, message", [
    ((5, 0) + CAKE, {}, "Total height L must be > 0 m; got 0.0 m."),
    ((0, 0.01) + CAKE, {}, "Dried thickness X must be in (0, 0.01] m; got 0.0 m."),
    ((0.0100001, 0.01) + CAKE, {}, "Dried thickness X must be in (0, 0.01] m; got 0.0100001 m."),
    ((0.005, 0.01, 0, 0.9, 2, -30, 10), {},
     "Require pore_radius>0, porosity in (0,1), tortuosity>=1; got r_p=0.0, eps=0.9, tau=2.0."),
    ((0.005, 0.01, 2e-5, 1, 2, -30, 10), {},
     "Require pore_radius>0, porosity in (0,1), tortuosity>=1; got r_p=2e-05, eps=1.0, tau=2.0."),
    ((0.005, 0.01, 2e-5, 0.0, 0.9, -30, 10), {},
     "Require pore_radius>0, porosity in (0,1), tortuosity>=1; got r_p=2e-05, eps=0.0, tau=0.9."),
    ((0.005, 0.01) + CAKE, dict(power_law_exponent=0),  "Power-law exponent must be > 0; got 0.0."),
    ((0.005, 0.01) + CAKE, dict(power_law_exponent=math.nan),  "Power-law exponent must be > 0; got nan."),
    ((0.005, 0.01) + CAKE, dict(model="Permeability"),
     "Unknown resistance model 'Permeability'. Expected: permeability, power_law, collapse_aware."),
    ((0.005, 0.01) + CAKE, dict(model=None),
     "Unknown resistance model 'None'. Expected: permeability, power_law, collapse_aware."),
    ((0.9, 1.0) + CAKE, dict(model="collapse_aware", collapse_resistance_factor=math.nan),
     "Dried-layer resistance must be finite; got nan m/s (X=0.9, L=1.0, collapse_resistance_factor=nan)."),
])
def test_checks_in_order(args, kwargs, message):
    with pytest.raises(ValueError) as err:
        rp_of(*args, **kwargs)
    assert str(err.value) == message


def test_tortuosity_of_one_is_accepted_and_unknown_models_fail_after_the_services(monkeypatch):
    assert rp_of(0.005, 0.01, 2e-5, 0.9, 1.0, -30, 10) > 0
    perm = Spy(returns=0.002)
    monkeypatch.setattr(rs.PorousMediaTransport, "effective_vapor_permeability", perm)
    with pytest.raises(ValueError, match="Unknown resistance model"):
        rp_of(0.005, 0.01, *CAKE, model="POWER_LAW")
    assert len(perm.calls) == 1


def test_specific_resistance_is_reached_through_the_module(monkeypatch):
    monkeypatch.setattr(rs, "specific_resistance_from_pore_radius", lambda *a: 1e7)
    assert rp_of(0.002, 0.01, *CAKE) == 2e4


def test_numbers_only():
    with pytest.raises(TypeError):
        rp_of("0.005", 0.01, *CAKE)
