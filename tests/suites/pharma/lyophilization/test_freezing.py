"""Recipe-controlled freezing trajectory and the freezing point of a solution."""
import dataclasses
import math

import numpy as np
import pytest

from fakes.lyophilization import recipe
from pelorand.config import pharma_schemas
from pelorand.suites.pharma.lyophilization import freezing
from pelorand.suites.pharma.lyophilization.freezing import (
    FreezeTrajectory,
    freeze_point_from_solids,
    freeze_trajectory,
)

T_F_5PCT = -1.86 * (0.05 / (1 - 0.05) / 0.3423)  # 5 % solids, sucrose


def test_module_surface():
    assert freezing.__all__ == ["FreezeRecipe", "FreezeTrajectory", "freeze_trajectory", "freeze_point_from_solids"]
    assert freezing.FreezeRecipe is pharma_schemas.FreezeRecipe
    assert freezing._KF == 1.86 and freezing._SUCROSE_MOLAR_MASS == 0.3423
    assert [f.name for f in dataclasses.fields(FreezeTrajectory)] == [
        "t", "T_product", "frozen_fraction", "nucleation_time", "phases", "metadata"]
    a, b = FreezeTrajectory(1, 2, 3, 0.0), FreezeTrajectory(1, 2, 3, 0.0)
    assert a.phases == [] and a.metadata == {} and a.phases is not b.phases and a.metadata is not b.metadata
    a.nucleation_time = 5.0  # an ordinary, mutable record
    assert FreezeTrajectory.__module__ == "pelorand.suites.pharma.lyophilization.freezing"


# ------------------------------------------------------------ freezing point

def test_freezing_point_of_sucrose_solutions():
    assert freeze_point_from_solids(0.05) == pytest.approx(-0.28599, abs=1e-5)
    assert freeze_point_from_solids(0.05) == T_F_5PCT
    assert freeze_point_from_solids(0.2, 0.18016) == -1.86 * (0.2 / 0.8 / 0.18016)  # glucose
    assert type(freeze_point_from_solids(1 / 2, 1)) is float and freeze_point_from_solids(0.5, 1) == -1.86


def test_cryoscopic_constant_is_read_at_call_time(monkeypatch):
    monkeypatch.setattr(freezing, "_KF", 3.72)
    assert freeze_point_from_solids(0.05) == pytest.approx(2 * T_F_5PCT)


@pytest.mark.parametrize("x, M, message", [
    (0, 0.3423, "Solids concentration must be in (0, 1); got 0.0."),
    (1, 0.3423, "Solids concentration must be in (0, 1); got 1.0."),
    (float("nan"), 0.3423, "Solids concentration must be in (0, 1); got nan."),
    (1.5, -1, "Solids concentration must be in (0, 1); got 1.5."),  # checked before the molar mass
    (0.05, 0, "Molar mass must be > 0 kg/mol; got 0.0."),
    (0.05, float("nan"), "Molar mass must be > 0 kg/mol; got nan."),
])
def test_freezing_point_refuses(x, M, message):
    with pytest.raises(ValueError) as err:
        freeze_point_from_solids(x, M)
    assert str(err.value) == message


def test_freezing_point_takes_numbers_only():
    with pytest.raises(TypeError):
        freeze_point_from_solids("0.05")
    with pytest.raises(TypeError):
        freeze_point_from_solids(np.array([0.05, 0.1]))


# ------------------------------------------------------------- trajectories

def _reference(rec, T_start, t_end, dt=1.0, x=0.05, eut=-21.0, M=0.3423):
    """The sampling rules written out in plain Python."""
    t_f = rec.freeze_point_C if rec.freeze_point_C is not None else -1.86 * (x / (1 - x) / M)
    t_nuc = rec.nucleation_temperature_C if rec.nucleation_temperature_C is not None \
        else t_f - rec.supercooling_delta_C
    cool, anneal_rate, anneal_t = rec.cool_rate_C_per_min / 60.0, rec.anneal_rate_C_per_min / 60.0, \
        rec.anneal_temperature_C
    final = rec.final_temperature_C
    if final is None:
        final = min(eut - 5.0, t_nuc)
        if anneal_t is not None:
            final = min(final, anneal_t)
    ts, Ts, phases = [0.0], [T_start], []
    state = {"t": 0.0, "T": T_start}

    def ramp(rate, target):
        while state["T"] > target and state["t"] < t_end - 1e-9:
            state["T"] = max(state["T"] - rate * dt, target)
            state["t"] = min(state["t"] + dt, t_end)
            ts.append(state["t"]); Ts.append(state["T"])

    def hold(h):
        for _ in range(int(h * 60.0 / dt)):
            if state["t"] >= t_end - 1e-9:
                break
            state["t"] = min(state["t"] + dt, t_end)
            ts.append(state["t"]); Ts.append(state["T"])

    ramp(cool, t_nuc); nuc = state["t"]
    phases += [("cool_to_nucleation", 0.0, nuc), ("nucleation", nuc, nuc)]
    if anneal_t is not None:
        ramp(anneal_rate, anneal_t); phases.append(("ramp_to_anneal", nuc, state["t"]))
        s = state["t"]; hold(rec.anneal_hold_min); phases.append(("anneal_hold", s, state["t"]))
    s = state["t"]; ramp(cool, final); phases.append(("cool_to_final", s, state["t"]))
    s = state["t"]; hold(rec.hold_min); phases.append(("final_hold", s, state["t"]))
    t, T = np.array(ts), np.array(Ts)
    frac = np.zeros_like(t)
    m = t >= nuc
    frac[m] = np.clip((t_f - T[m]) / max(t_f - eut, 1e-9), 0.0, 1.0)
    return t, T, frac, nuc, phases, float(final)


CASES = {
    "plain": (recipe(), 20.0, 7200.0, 10.0),
    "anneal": (recipe(anneal_temperature_C=-15.0, anneal_hold_min=30.0, anneal_rate_C_per_min=0.5,
                      nucleation_temperature_C=-25.0, hold_min=20.0), 5.0, 20000.0, 7.0),
    "horizon cuts a hold, dt does not divide it": (recipe(hold_min=600.0), 5.0, 3000.0, 7.0),
    "horizon before nucleation": (recipe(cool_rate_C_per_min=0.5), 5.0, 100.0, 30.0),
    "derived nucleation, start below it": (recipe(nucleation_temperature_C=None, supercooling_delta_C=8.0,
                                                  final_temperature_C=-40.0), -12.0, 5000.0, 5.0),
    "anneal above nucleation": (recipe(nucleation_temperature_C=-20.0, anneal_temperature_C=-12.0,
                                       anneal_hold_min=5.0, hold_min=1.0), 0.0, 10000.0, 2.0),
    "final above the temperature reached": (recipe(final_temperature_C=-5.0, hold_min=2.0), 0.0, 1000.0, 3.0),
    "eutectic above the freezing point": (recipe(freeze_point_C=-2.0, nucleation_temperature_C=-3.0,
                                                 final_temperature_C=-6.0, hold_min=1.0), 2.0, 1000.0, 11.0),
}


@pytest.mark.parametrize("name", list(CASES))
def test_trajectory_follows_the_sampling_rules_to_the_bit(name):
    rec, T_start, t_end, dt = CASES[name]
    eut = 0.0 if "eutectic" in name else -21.0
    traj = freeze_trajectory(rec, T_start, t_end, dt, eutectic_temperature_C=eut)
    t, T, frac, nuc, phases, final = _reference(rec, T_start, t_end, dt, eut=eut)
    assert isinstance(traj, FreezeTrajectory)
    for got, want in ((traj.t, t), (traj.T_product, T), (traj.frozen_fraction, frac)):
        assert got.dtype == np.float64 and got.ndim == 1
        np.testing.assert_array_equal(got, want)
    assert traj.nucleation_time == nuc and type(traj.nucleation_time) is float
    assert traj.phases == phases
    assert traj.metadata["final_temperature_C"] == final
    assert traj.t[-1] <= t_end and np.all(np.diff(traj.t) >= 0)
    assert np.all(traj.frozen_fraction[traj.t < nuc] == 0.0)


def test_metadata_and_default_final_temperature():
    rec = recipe(nucleation_method="controlled")
    traj = freeze_trajectory(rec, 20, 20000)
    assert traj.metadata == {"freeze_point_C": T_F_5PCT, "nucleation_temperature_C": -10.0,
                             "nucleation_method": "controlled", "final_temperature_C": -26.0,
                             "anneal_temperature_C": None}
    assert [p[0] for p in traj.phases] == ["cool_to_nucleation", "nucleation", "cool_to_final", "final_hold"]
    assert traj.T_product[-1] == -26.0
    # The default final temperature is capped at an anneal below it; a recipe value is used as given.
    annealed = freeze_trajectory(recipe(anneal_temperature_C=-30.0, anneal_hold_min=1.0), 20, 20000)
    assert annealed.metadata["final_temperature_C"] == -30.0 and annealed.metadata["anneal_temperature_C"] == -30.0
    assert freeze_trajectory(recipe(anneal_temperature_C=-30.0, anneal_hold_min=1.0, final_temperature_C=-20.0),
                             20, 20000).metadata["final_temperature_C"] == -20.0


def test_horizon_before_nucleation_leaves_zero_length_phases():
    traj = freeze_trajectory(recipe(cool_rate_C_per_min=0.5), -1.0, 100.0, 30.0)
    assert traj.nucleation_time == 100.0 and traj.t.tolist() == [0.0, 30.0, 60.0, 90.0, 100.0]
    assert traj.phases[1:] == [("nucleation", 100.0, 100.0), ("cool_to_final", 100.0, 100.0),
                               ("final_hold", 100.0, 100.0)]
    # The short last step still cools by a whole rate·dt, and the supercooled
    # sample at the horizon counts for the ice fraction.
    assert traj.T_product[-1] == -2.0
    assert traj.frozen_fraction[-1] == pytest.approx((T_F_5PCT + 2.0) / (T_F_5PCT + 21.0))
    assert traj.frozen_fraction[:-1].tolist() == [0.0] * 4


def test_start_below_a_derived_nucleation_temperature_nucleates_at_once():
    traj = freeze_trajectory(recipe(nucleation_temperature_C=None, supercooling_delta_C=5.0), -10.0, 1000.0)
    assert traj.nucleation_time == 0.0 and traj.phases[0] == ("cool_to_nucleation", 0.0, 0.0)
    assert traj.frozen_fraction[0] == pytest.approx((T_F_5PCT + 10.0) / (T_F_5PCT + 21.0))


def test_hold_is_shortened_to_whole_steps():
    rec = recipe(nucleation_temperature_C=None, supercooling_delta_C=1.0, final_temperature_C=-3.0, hold_min=0.5)
    traj = freeze_trajectory(rec, -5.0, 1000.0, 7.0)
    assert traj.phases[-1] == ("final_hold", 0.0, 28.0) and len(traj.t) == 5


def test_unbounded_horizon():
    traj = freeze_trajectory(recipe(hold_min=10.0), 20.0, math.inf, 60.0)
    assert traj.t[-1] == 1800.0 + 960.0 + 600.0


# ---------------------------------------------------------------- failures

def _message(rec, *args, **kwargs):
    with pytest.raises(ValueError) as err:
        freeze_trajectory(rec, *args, **kwargs)
    return str(err.value)


@pytest.mark.parametrize("rec, args, message", [
    (recipe(cool_rate_C_per_min=None), (20, 0, 0), "FreezeRecipe requires cool_rate_C_per_min > 0."),
    (recipe(), (20, 100, 0), "Time step must be > 0 s; got 0.0."),
    (recipe(), (20, 100, float("nan")), "Time step must be > 0 s; got nan."),
    (recipe(), (20, -1, 1), "Trajectory horizon must be > 0 s; got -1.0."),
    (recipe(freeze_point_C=None), (20, 100, 1, 1.2), "Solids concentration must be in (0, 1); got 1.2."),
    (recipe(freeze_point_C=None), (20, 100, 1, 0.05, -21, -1), "Molar mass must be > 0 kg/mol; got -1.0."),
    (recipe(freeze_point_C=-1.5, anneal_temperature_C=-1.5, anneal_hold_min=1), (20, 100),
     "Annealing temperature must be below the freezing point (-1.50 °C); got -1.5 °C."),
    (recipe(nucleation_temperature_C=0), (20, 100),
     "Nucleation temperature must be below the freezing point (-0.29 °C); got 0 °C."),
    (recipe(nucleation_temperature_C=-10.0), (-12.345, 100),
     "Nucleation temperature must be below the initial product temperature (-12.35 °C); got -10.0 °C."),
])
def test_checks_and_messages_in_order(rec, args, message):
    assert _message(rec, *args) == message


def test_explicit_freezing_point_skips_the_solids_checks():
    freeze_trajectory(recipe(freeze_point_C=-0.5), 20, 100, 1, 7.0, -21, -1)


@pytest.mark.parametrize("field, value, message", [
    ("cool_rate_C_per_min", 0.0, "FreezeRecipe requires cool_rate_C_per_min > 0."),
    ("cool_rate_C_per_min", -1.0, "FreezeRecipe requires cool_rate_C_per_min > 0."),
    ("cool_rate_C_per_min", float("nan"), "FreezeRecipe requires cool_rate_C_per_min > 0."),
    ("anneal_rate_C_per_min", 0.0, "FreezeRecipe requires anneal_rate_C_per_min > 0."),
])
def test_non_positive_rates_are_refused_first(field, value, message):
    # A rate <= 0 would hold or warm the product during "cooling" and, with an
    # unbounded horizon, never end; it is refused before the other checks.
    rec = recipe(anneal_temperature_C=-20.0, anneal_hold_min=5.0, **{field: value})
    assert _message(rec, 20.0, math.inf, 0.0) == message


def test_anneal_rate_matters_only_with_an_anneal():
    freeze_trajectory(recipe(anneal_rate_C_per_min=0.0), 20.0, 100.0)


@pytest.mark.parametrize("fields", [
    dict(hold_min=None),
    dict(anneal_temperature_C=-20.0, anneal_hold_min=None),
    dict(anneal_rate_C_per_min="fast"),
    dict(nucleation_temperature_C=None, supercooling_delta_C=None),
])
def test_non_numeric_recipe_fields_fail_with_python_type_errors(fields):
    with pytest.raises(TypeError):
        freeze_trajectory(recipe(**fields), 20.0, 1000.0)


@pytest.mark.parametrize("kwargs, message", [
    (dict(T_start=float("nan")), "Initial product temperature must be finite; got nan °C."),
    (dict(eutectic_temperature_C=float("inf")), "Eutectic temperature must be finite; got inf °C."),
    (dict(rec=recipe(freeze_point_C=float("nan"))), "Freezing point must be finite; got nan °C."),
    (dict(rec=recipe(final_temperature_C=float("-inf"))), "Final temperature must be finite; got -inf °C."),
    (dict(rec=recipe(final_temperature_C=-300.0)), "Final temperature must be above -273.16 °C; got -300.0 °C."),
    (dict(rec=recipe(anneal_temperature_C=-280.0, anneal_hold_min=10.0)),
     "Annealing temperature must be above -273.16 °C; got -280.0 °C."),
    (dict(rec=recipe(final_temperature_C=-40.0), eutectic_temperature_C=-273.16),
     "Eutectic temperature must be above -273.16 °C; got -273.16 °C."),
])
def test_non_finite_temperatures_are_refused(kwargs, message):
    args = dict(rec=recipe(), T_start=20.0, t_end=100.0)
    args.update(kwargs)
    with pytest.raises(ValueError) as err:
        freeze_trajectory(args.pop("rec"), **args)
    assert str(err.value) == message


def test_runs_that_cannot_end_are_refused():
    with pytest.raises(ValueError, match="cannot lower the temperature"):
        freeze_trajectory(recipe(cool_rate_C_per_min=1e-20), 20.0, math.inf)


def test_functions_used_are_looked_up_at_call_time(monkeypatch):
    calls = []
    monkeypatch.setattr(freezing, "freeze_point_from_solids", lambda x, M: calls.append((x, M)) or -3.0)
    monkeypatch.setattr(freezing, "_validate_recipe", lambda r, t_f, t0: calls.append((t_f, t0)))
    traj = freeze_trajectory(recipe(nucleation_temperature_C=None, supercooling_delta_C=2), 10, 60, 1, 0.1,
                             -21, 0.2)
    assert calls == [(0.1, 0.2), (-3.0, 10.0)] and traj.metadata["nucleation_temperature_C"] == -5.0


def test_validated_recipe_model_works_as_input():
    traj = freeze_trajectory(pharma_schemas.FreezeRecipe(), 20.0, 36000.0, 30.0)
    assert traj.metadata["nucleation_temperature_C"] == pytest.approx(T_F_5PCT - 10.0)
    assert traj.frozen_fraction[-1] == 1.0
