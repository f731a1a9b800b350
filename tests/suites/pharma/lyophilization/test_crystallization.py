"""Mannitol crystallinity (JMAK) and the collapse temperature it implies."""
import math
from types import SimpleNamespace

import pytest

from fakes.lyophilization import recipe
from pelorand.config.pharma_schemas import FreezeRecipe, LyophilizationInput
from pelorand.suites.pharma.lyophilization import crystallization as cz
from pelorand.suites.pharma.lyophilization.crystallization import (
    collapse_temperature_from_crystallinity as collapse_at,
    crystallinity_after_anneal,
    effective_collapse_temperature,
    mannitol_crystallization_fraction as jmak,
    rp_modifier_from_crystallinity,
)


def test_module_surface():
    assert cz.__all__ == ["mannitol_crystallization_fraction", "crystallinity_after_anneal",
                          "collapse_temperature_from_crystallinity", "rp_modifier_from_crystallinity",
                          "effective_collapse_temperature"]
    assert (cz._R_GAS, cz._MANNITOL_A, cz._MANNITOL_EA, cz._MANNITOL_N) == (8.314462618, 1e14, 83000.0, 1.5)
    assert (cz._T_COLLAPSE_AMORPHOUS, cz._T_COLLAPSE_CRYSTALLINE) == (-35.0, 10.0)
    assert cz.FreezeRecipe is FreezeRecipe and cz.LyophilizationInput is LyophilizationInput


@pytest.mark.parametrize("T, expected", [(-30.0, 0.3225), (-20.0, 0.9881), (-40.0, 0.02737)])
def test_avrami_crystallinity_after_an_hour(T, expected):
    assert jmak(T, 3600) == pytest.approx(expected, abs=5e-5)
    k = 1e14 * math.exp(-83000.0 / (8.314462618 * (T + 273.16)))
    assert jmak(T, 3600) == pytest.approx(1 - math.exp(-(k * 3600) ** 1.5), rel=1e-14)


def test_avrami_limits():
    assert 1e14 * math.exp(-83000.0 / (8.314462618 * 243.16)) == pytest.approx(1.481e-4, rel=1e-3)
    assert jmak(-30.0, 0) == 0.0 and jmak(40.0, 1e9) == 1.0 and jmak(-30, math.inf) == 1.0


@pytest.mark.parametrize("args, message", [
    ((-30, -1, 0), "A, Ea, n must all be > 0; got A=0.0, Ea=83000.0, n=1.5."),  # before the time check
    ((-30, 1, 1e14, -5), "A, Ea, n must all be > 0; got A=100000000000000.0, Ea=-5.0, n=1.5."),
    ((-30, 1, 1e14, 83000, float("nan")), "A, Ea, n must all be > 0; got A=100000000000000.0, Ea=83000.0, n=nan."),
    ((-30, -0.5), "Time must be >= 0 s; got -0.5."),
    ((-300, 10), "Temperature must be above -273.16 °C; got -300.0 °C."),
    ((-273.16, 10), "Temperature must be above -273.16 °C; got -273.16 °C."),
    ((float("nan"), 10), "Temperature must be above -273.16 °C; got nan °C."),
    ((-30, 0, math.inf), "Crystallinity is undefined for k = inf 1/s and t = 0.0 s."),
])
def test_avrami_checks(args, message):
    with pytest.raises(ValueError) as err:
        jmak(*args)
    assert str(err.value) == message


def test_numbers_only():
    with pytest.raises(TypeError):
        jmak("-30", 10)
    with pytest.raises(TypeError):
        rp_modifier_from_crystallinity([0.1, 0.2])


def test_crystallinity_after_anneal():
    assert crystallinity_after_anneal(None, A=0) == 0.0
    assert crystallinity_after_anneal(recipe(), A=0) == 0.0
    annealed = recipe(anneal_temperature_C=-30.0, anneal_hold_min=30)
    assert crystallinity_after_anneal(annealed) == jmak(-30.0, 1800.0)
    assert crystallinity_after_anneal(annealed, 2e14, 80000, 2) == jmak(-30.0, 1800.0, 2e14, 80000, 2)
    with pytest.raises(ValueError, match=r"^Time must be >= 0 s; got -60.0.$"):
        crystallinity_after_anneal(recipe(anneal_temperature_C=-30.0, anneal_hold_min=-1))
    with pytest.raises(TypeError):
        crystallinity_after_anneal(recipe(anneal_temperature_C=-30.0, anneal_hold_min=None))


def test_collapse_temperature_and_pore_modifier():
    assert [collapse_at(x) for x in (0, 0.5, 1)] == [-35.0, -12.5, 10.0]
    assert collapse_at(0.5, 20.0, 10.0) == 15.0  # limits are not ordered
    assert [rp_modifier_from_crystallinity(x) for x in (0, 0.4, 1)] == [1.0, 1.2, 1.5]
    for limits, message in [
        ((math.nan, 10.0), "Amorphous collapse temperature must be finite; got nan °C."),
        ((-35.0, math.inf), "Crystalline collapse temperature must be finite; got inf °C."),
        ((-300.0, 10.0), "Amorphous collapse temperature must be above -273.16 °C; got -300.0 °C."),
    ]:
        with pytest.raises(ValueError) as err:
            collapse_at(0.5, *limits)
        assert str(err.value) == message
    for fn in (collapse_at, rp_modifier_from_crystallinity):
        for bad, shown in ((-0.0001, "-0.0001"), (1.0001, "1.0001"), (float("nan"), "nan")):
            with pytest.raises(ValueError) as err:
                fn(bad)
            assert str(err.value) == f"X_cryst must be in [0, 1]; got {shown}."


def _input(crystallizing, collapse=-35.0, freeze_recipe=None):
    return SimpleNamespace(crystallizing_excipient=crystallizing, collapse_temperature=collapse,
                           freeze_recipe=freeze_recipe)


def test_effective_collapse_temperature():
    assert effective_collapse_temperature(_input(False, -30), X_cryst=5) == -30.0
    assert type(effective_collapse_temperature(_input(None, -30))) is float
    assert effective_collapse_temperature(_input(True, -30.0)) == -30.0
    assert effective_collapse_temperature(_input(True), X_cryst=1) == 10.0
    annealed = recipe(anneal_temperature_C=-25.0, anneal_hold_min=60)
    x = crystallinity_after_anneal(annealed)
    assert effective_collapse_temperature(_input(True, -32.0, annealed)) == collapse_at(x, -32.0, 10.0)
    assert effective_collapse_temperature(_input(True, 20.0), X_cryst=0.5) == 15.0
    with pytest.raises(ValueError, match="X_cryst must be in"):
        effective_collapse_temperature(_input(True), X_cryst=1.5)
    with pytest.raises(TypeError):
        effective_collapse_temperature(_input(False, None))
    for configured in (math.nan, -400.0):
        with pytest.raises(ValueError, match="^Collapse temperature must be"):
            effective_collapse_temperature(_input(False, configured))


def test_effective_collapse_temperature_uses_the_module_functions(monkeypatch):
    monkeypatch.setattr(cz, "crystallinity_after_anneal", lambda r: 0.25)
    monkeypatch.setattr(cz, "_T_COLLAPSE_CRYSTALLINE", 5.0)
    assert effective_collapse_temperature(_input(True, -35.0, recipe())) == -35.0 + 40.0 * 0.25
    inp = LyophilizationInput(crystallizing_excipient=True)
    assert effective_collapse_temperature(inp) == -32.0 + 37.0 * 0.25


def test_the_called_function_is_looked_up_before_its_arguments_are_read(monkeypatch):
    # f(arg) in Python looks f up first: with both gone, the missing function is the error.
    monkeypatch.delattr(cz, "collapse_temperature_from_crystallinity")
    with pytest.raises(NameError, match="collapse_temperature_from_crystallinity"):
        cz.effective_collapse_temperature(SimpleNamespace(crystallizing_excipient=True), 0.5)
    monkeypatch.delattr(cz, "mannitol_crystallization_fraction")
    with pytest.raises(NameError, match="mannitol_crystallization_fraction"):
        cz.crystallinity_after_anneal(SimpleNamespace(anneal_temperature_C=-20.0))
