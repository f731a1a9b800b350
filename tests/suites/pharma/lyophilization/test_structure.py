"""Nucleation temperature to ice-crystal size and dried-cake pore radius."""
import numpy as np
import pytest

from fakes.lyophilization import layout, recipe
from pelorand.config.pharma_schemas import FreezeRecipe
from pelorand.suites.pharma.lyophilization import freezing, structure
from pelorand.suites.pharma.lyophilization.structure import (
    ice_crystal_size_from_nucleation as crystal_size,
    nucleation_temperature_distribution,
    pore_radius_from_nucleation,
    structure_linked_batch,
    structure_linked_rp,
)

T_F = freezing.freeze_point_from_solids(0.05)


def test_module_surface():
    assert structure.__all__ == ["ice_crystal_size_from_nucleation", "pore_radius_from_nucleation",
                                 "structure_linked_rp", "nucleation_temperature_distribution",
                                 "structure_linked_batch"]
    assert structure._D_REF == 6.0e-5 and structure._DT_REF == 5.0
    assert structure.freeze_point_from_solids is freezing.freeze_point_from_solids
    assert structure.FreezeRecipe is FreezeRecipe


@pytest.mark.parametrize("model", ["nakagawa", "power_law"])
def test_reference_supercooling_gives_the_reference_size(model):
    assert crystal_size(-5.0, model=model, freeze_point_C=0.0) == 6.0e-5
    assert crystal_size(T_F - 5.0, model=model) == pytest.approx(6.0e-5, rel=1e-12)
    assert pore_radius_from_nucleation(-5.0, 0.05, model, freeze_point_C=0.0) == pytest.approx(2.85e-5, rel=1e-12)


def test_size_laws():
    # Below the 0.5 K floor of supercooling, and the two exponents.
    assert crystal_size(-0.2, freeze_point_C=0.0) == 6.0e-5 * (5.0 / 0.5) ** 0.8
    assert crystal_size(-10.0, model="power_law", freeze_point_C=0.0) == 6.0e-5 * 0.5
    # Cooling rates below 0.1 °C/min count as 0.1; faster cooling, smaller crystals.
    assert crystal_size(-5.0, 0.05, freeze_point_C=0.0) == crystal_size(-5.0, 0.1, freeze_point_C=0.0)
    assert crystal_size(-5.0, 2.0, freeze_point_C=0.0) == 6.0e-5 * 0.5 ** 0.15
    sizes = [crystal_size(t, freeze_point_C=0.0) for t in (-2.0, -5.0, -10.0, -20.0)]
    assert sizes == sorted(sizes, reverse=True)


def test_pore_radius_passes_arguments_in_crystal_size_order(monkeypatch):
    seen = []
    monkeypatch.setattr(structure, "ice_crystal_size_from_nucleation", lambda *a: seen.append(a) or 4e-5)
    assert pore_radius_from_nucleation(-8, 0.1, "power_law", 2, -1, 0.5) == 0.5 * 4e-5 * 0.9
    assert seen == [(-8.0, 2.0, "power_law", 0.1, -1.0, 0.5)]
    # The solids fraction is unchecked on this path: above 1 the radius turns negative.
    monkeypatch.undo()
    assert pore_radius_from_nucleation(-5.0, 1.5, freeze_point_C=0.0) < 0


@pytest.mark.parametrize("args, kwargs, message", [
    ((-5.0, 0), {}, "Cooling rate must be > 0 °C/min; got 0.0."),
    ((1.0, -1), dict(model="x"), "Cooling rate must be > 0 °C/min; got -1.0."),
    ((1.0,), dict(model="x"), "Nucleation temperature must be below the freezing point (-0.29 °C); got 1.0 °C."),
    ((-5.0,), dict(model="x"), "Unknown crystal-size model 'x'. Expected: nakagawa, power_law."),
    ((-5,), dict(solids_concentration=1.0), "Solids concentration must be in (0, 1); got 1.0."),
    ((float("nan"),), {}, "Nucleation temperature must be finite; got nan °C."),
    ((-500.0,), dict(model="x"), "Unknown crystal-size model 'x'. Expected: nakagawa, power_law."),
    ((-500.0,), {}, "Nucleation temperature must be above -273.16 °C; got -500.0 °C."),
    ((-273.16,), dict(model="power_law"), "Nucleation temperature must be above -273.16 °C; got -273.16 °C."),
])
def test_crystal_size_checks_in_order(args, kwargs, message):
    with pytest.raises(ValueError) as err:
        crystal_size(*args, **kwargs)
    assert str(err.value) == message


def test_pore_radius_below_absolute_zero_is_refused():
    with pytest.raises(ValueError, match=r"^Nucleation temperature must be above -273\.16 °C; got -500\.0 °C\.$"):
        pore_radius_from_nucleation(-500.0, 0.05)


def test_recipe_linked_radius():
    r = recipe(nucleation_temperature_C=None, supercooling_delta_C=5.0, cool_rate_C_per_min=1.0)
    assert structure_linked_rp(r, 0.05) == pytest.approx(2.85e-5, rel=1e-12)
    # No cooling rate: the caller's default radius, nothing else checked; the
    # freezing point is still derived first.
    no_rate = recipe(cool_rate_C_per_min=None, nucleation_temperature_C=5.0)
    assert structure_linked_rp(no_rate, 0.05) == 2.0e-5
    assert structure_linked_rp(no_rate, 0.05, base_rp=3, model="bad") == 3.0
    with pytest.raises(ValueError, match="Solids concentration"):
        structure_linked_rp(no_rate, 1.5)
    with pytest.raises(TypeError):
        structure_linked_rp(recipe(nucleation_temperature_C=None, supercooling_delta_C=None), 0.05)
    with pytest.raises(ValueError, match="Cooling rate must be > 0"):
        structure_linked_rp(recipe(cool_rate_C_per_min=0.0), 0.05)


def test_recipe_linked_radius_calls_through_the_module(monkeypatch):
    seen = []
    monkeypatch.setattr(structure, "pore_radius_from_nucleation", lambda *a, **k: seen.append((a, k)) or 1.0)
    structure_linked_rp(recipe(freeze_point_C=-1, cool_rate_C_per_min=2), 0.1, model="power_law", molar_mass=0.2)
    assert seen == [((-10.0, 0.1), dict(model="power_law", cool_rate=2, freeze_point_C=-1, molar_mass=0.2))]


def test_nucleation_distribution_is_numpy_seeded_normal_clipped_at_four_sigma():
    got = nucleation_temperature_distribution(-12.0, 3.0, 500, seed=11)
    want = np.clip(np.random.default_rng(11).normal(-12.0, 3.0, 500), -24.0, 0.0)
    np.testing.assert_array_equal(got, want)
    assert got.dtype == np.float64 and got.shape == (500,)
    wide = nucleation_temperature_distribution(0.0, 1.0, 100000, seed=2)
    assert wide.min() >= -4.0 and wide.max() <= 4.0 and np.any(np.abs(wide) == 4.0)


@pytest.mark.parametrize("args, message", [
    ((-10, 0), "sigma must be > 0 °C; got 0.0."),
    ((-10, float("nan")), "sigma must be > 0 °C; got nan."),
    ((-10, 1, 0), "n must be > 0; got 0."),
    ((float("nan"), 1, 5), "Mean nucleation temperature must be finite; got nan °C."),
    # The draws reach down to the mean - 4 sigma.
    ((-240, 10, 5), "Lowest nucleation temperature (mean - 4 sigma) must be above -273.16 °C; got -280.0 °C."),
])
def test_nucleation_distribution_checks(args, message):
    with pytest.raises(ValueError) as err:
        nucleation_temperature_distribution(*args)
    assert str(err.value) == message


def test_batch_draws_one_temperature_per_zone_in_order():
    rec = recipe(nucleation_temperature_C=-12.0, cool_rate_C_per_min=0.5)
    got = structure_linked_batch(layout("top", "middle", "bottom"), rec, 0.05, sigma_nuc=2.0, seed=5)
    rng = np.random.default_rng(5)
    want = {}
    for name in ("top", "middle", "bottom"):
        t = min(max(-12.0 - 8.0, float(rng.normal(-12.0, 2.0))), T_F - 0.5)
        want[name] = pore_radius_from_nucleation(t, 0.05, cool_rate=0.5, freeze_point_C=T_F)
    assert got == want and list(got) == ["top", "middle", "bottom"]


def test_batch_edge_cases():
    rec = recipe(nucleation_temperature_C=-12.0, cool_rate_C_per_min=None)
    assert structure_linked_batch(layout(), rec, 0.05, seed=1) == {}
    with pytest.raises(ValueError, match="Solids concentration"):
        structure_linked_batch(layout(), rec, 2.0)
    # Zero spread: every zone at the mean; a missing or zero rate counts as 1 °C/min.
    flat = structure_linked_batch(layout("a", "b"), rec, 0.05, sigma_nuc=0.0)
    assert flat == {n: pore_radius_from_nucleation(-12.0, 0.05, freeze_point_C=T_F) for n in "ab"}
    assert structure_linked_batch(layout("a"), recipe(cool_rate_C_per_min=0.0), 0.05, sigma_nuc=0.0) == \
        structure_linked_batch(layout("a"), recipe(cool_rate_C_per_min=1.0), 0.05, sigma_nuc=0.0)
    # A repeated name keeps the later of two draws.
    twice = structure_linked_batch(layout("a", "a"), rec, 0.05, seed=9)
    assert twice == {"a": list(structure_linked_batch(layout("x", "a"), rec, 0.05, seed=9).values())[1]}
    with pytest.raises(ValueError, match="scale"):
        structure_linked_batch(layout("a"), rec, 0.05, sigma_nuc=-1.0)
    with pytest.raises(ValueError, match=r"^Lowest nucleation temperature \(mean - 4 sigma_nuc\) must be above "
                                         r"-273\.16 °C; got -284\.0 °C\.$"):
        structure_linked_batch(layout("a"), rec, 0.05, sigma_nuc=68.0)


def test_batch_mean_at_the_freezing_point_is_refused_before_drawing(monkeypatch):
    monkeypatch.setattr(np.random, "default_rng", lambda *a: pytest.fail("drew numbers"))
    with pytest.raises(ValueError) as err:
        structure_linked_batch(layout("a"), recipe(freeze_point_C=-1.0, nucleation_temperature_C=-1.0), 0.05)
    assert str(err.value) == "Nucleation temperature must be below the freezing point (-1.00 °C); got -1.0 °C."


def test_batch_upper_tail_is_capped_half_a_kelvin_below_the_freezing_point():
    # Mean 2 K below the freezing point with a 3 K spread: about a quarter of
    # the draws land above the freezing point; none may abort the batch.
    rec = recipe(nucleation_temperature_C=T_F - 2.0)
    zones = [f"z{i}" for i in range(200)]
    radii = structure_linked_batch(layout(*zones), rec, 0.05, sigma_nuc=3.0, seed=4)
    capped = pore_radius_from_nucleation(T_F - 0.5, 0.05, freeze_point_C=T_F)
    assert len(radii) == 200 and max(radii.values()) == capped
    assert sum(r == capped for r in radii.values()) > 40


def test_batch_with_a_validated_recipe():
    radii = structure_linked_batch(layout("a", "b"), FreezeRecipe(), 0.05, seed=0)
    assert all(1e-6 < r < 1e-4 for r in radii.values())
