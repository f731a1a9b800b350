"""Warm-up and batch cycle: steps, copies, energies, and the constructor's checks."""

import inspect
import math
import pickle
import re

import pytest

from fakes.furnace import furnace, variant
from fakes.interpreter import FLOAT_DIVISION_BY_ZERO
from pelorand.suites.thermal.furnace import falvorn, transient
from pelorand.suites.thermal.furnace.transient import FurnaceTransientCycle, run_transient_cycle

EXAMPLE = dict(batch_load_kg=1000.0, load_cp_kj_kgk=0.5, warmup_hours=2.0)


def example_input(**overrides):
    return furnace(**{"operating_temperature": 820.0, "ambient_temp": 20.0, "flue_gas_temp": None, **overrides})


@pytest.fixture
def copies(monkeypatch):
    """Every input copy handed to a heat balance, in order."""
    seen = []

    class Recording(falvorn.FurnaceHeatBalance):
        def __init__(self, design_input):
            seen.append(design_input)
            super().__init__(design_input)

    monkeypatch.setattr(transient, "FurnaceHeatBalance", Recording)
    return seen


def test_module_names_and_docstrings():
    assert transient.__all__ == ["FurnaceTransientCycle", "run_transient_cycle"]
    assert transient.FurnaceHeatBalance is falvorn.FurnaceHeatBalance
    assert FurnaceTransientCycle.__doc__ == "Batch furnace warm-up / soak / cool-down transient model."
    assert run_transient_cycle.__doc__ == "Convenience function: run a transient batch-furnace cycle."
    assert FurnaceTransientCycle._balance_at.__doc__.startswith(
        "Quasi-steady balance at a furnace temperature and useful load.")
    # The exact docstrings keep the signatures and the calls as they were.
    assert str(inspect.signature(run_transient_cycle)) == (
        "(design_input, *, batch_load_kg, load_cp_kj_kgk, warmup_hours, **kwargs)")
    assert pickle.loads(pickle.dumps(run_transient_cycle)) is run_transient_cycle
    assert "quasi-steady chain" in transient.__doc__


def test_worked_example(copies):
    inp = example_input()
    r = FurnaceTransientCycle(inp, **EXAMPLE).run()
    assert r["product_heat_kwh"] == pytest.approx(111.11, abs=0.005)
    assert r["temperature_series"] == pytest.approx([120.0 + 100.0 * i for i in range(8)], rel=1e-15)
    assert len(r["fuel_series"]) == 8 and len(copies) == 9
    first = copies[0]
    assert first.operating_temperature == 70.0 and first.flue_gas_temp == 54.625
    assert first.useful_heat_load == pytest.approx(1000 * 0.5 * 800 / 7200, rel=1e-15)
    assert first.model_dump(exclude={"operating_temperature", "useful_heat_load", "flue_gas_temp"}) == \
        inp.model_dump(exclude={"operating_temperature", "useful_heat_load", "flue_gas_temp"})
    soak = copies[-1]
    assert (soak.operating_temperature, soak.useful_heat_load) == (820.0, inp.useful_heat_load)
    assert soak.flue_gas_temp == pytest.approx(0.7 * 820.0, rel=1e-15)
    assert inp.operating_temperature == 820.0 and inp.flue_gas_temp is None


def test_result_keys_and_energy_account():
    r = FurnaceTransientCycle(example_input(), **EXAMPLE, soak_hours=3.0, cooldown_hours=5).run()
    assert list(r) == ["phase", "warmup_hours", "soak_hours", "cooldown_hours", "warmup_fuel_kwh", "soak_fuel_kwh",
                       "total_batch_fuel_kwh", "steady_fuel_kw", "peak_fuel_kw", "product_heat_kwh",
                       "cooldown_recoverable_kwh", "temperature_series", "fuel_series", "warmup_energy_balance"]
    assert r["phase"] == "transient" and r["cooldown_hours"] == 5.0 and r["soak_hours"] == 3.0
    assert r["warmup_fuel_kwh"] == sum(r["fuel_series"]) * 0.25
    assert r["total_batch_fuel_kwh"] == r["warmup_fuel_kwh"] + r["soak_fuel_kwh"]
    assert r["soak_fuel_kwh"] == r["steady_fuel_kw"] * 3.0
    assert r["peak_fuel_kw"] == max(r["fuel_series"]) < r["steady_fuel_kw"]
    assert r["cooldown_recoverable_kwh"] == r["product_heat_kwh"]
    account = r["warmup_energy_balance"]
    assert list(account) == ["fuel_kwh", "product_heat_kwh", "wall_loss_kwh", "flue_loss_kwh", "other_loss_kwh",
                             "closure_residual"]
    assert account["fuel_kwh"] == r["warmup_fuel_kwh"] and account["closure_residual"] < 1e-12
    assert type(r["fuel_series"]) is list and all(type(x) is float for x in r["fuel_series"])


@pytest.mark.parametrize("warmup, step, n", [(2.0, 0.25, 8), (1.25, 0.5, 2), (1.75, 0.5, 4), (1.5, 1.0, 2),
                                             (1.0, 2.0, 1), (1.0, -0.5, 1), (1.0, math.inf, 1)])
def test_step_count_rounds_half_to_even(warmup, step, n):
    r = FurnaceTransientCycle(example_input(), batch_load_kg=1000.0, load_cp_kj_kgk=0.5, warmup_hours=warmup,
                              step_hours=step).run()
    assert len(r["temperature_series"]) == n
    assert r["temperature_series"][-1] == pytest.approx(820.0, rel=1e-15)


def test_a_single_step_is_balanced_at_the_middle_of_the_ramp(copies):
    FurnaceTransientCycle(example_input(), **dict(EXAMPLE, warmup_hours=1.0), step_hours=2.0).run()
    assert copies[0].operating_temperature == (20.0 + 820.0) / 2.0


@pytest.mark.parametrize("step, error, message", [
    (0.0, ZeroDivisionError, re.escape(FLOAT_DIVISION_BY_ZERO)),
    (math.nan, ValueError, "cannot convert float NaN to integer"),
    (5e-324, OverflowError, "cannot convert float infinity to integer"),
    (2.0 ** -16, ValueError, r"warmup_hours / step_hours = 131072\.0 warm-up steps, more than the limit of 100000"),
])
def test_step_count_errors_come_before_any_balance(copies, step, error, message):
    with pytest.raises(error, match=message):
        FurnaceTransientCycle(example_input(), **EXAMPLE, step_hours=step).run()
    assert copies == []


@pytest.mark.parametrize("kwargs, message", [
    ({"batch_load_kg": 0}, "batch_load_kg = 0.0 <= 0: set the batch mass"),
    ({"load_cp_kj_kgk": -0.5}, "load_cp_kj_kgk = -0.5 <= 0"),
    ({"warmup_hours": -3}, "warmup_hours = -3.0 <= 0"),
    ({"batch_load_kg": math.nan}, "batch_load_kg = nan is not finite"),
    ({"warmup_hours": math.inf}, "warmup_hours = inf is not finite"),
    ({"soak_hours": -1}, "soak_hours = -1.0 < 0"),
    ({"soak_hours": math.nan}, "soak_hours = nan is not finite"),
    ({"t_init": math.nan}, "t_init = nan is not finite"),
    ({"t_init": -math.inf}, "t_init = -inf is not finite"),
])
def test_constructor_checks(kwargs, message):
    with pytest.raises(ValueError) as err:
        FurnaceTransientCycle(example_input(), **dict(EXAMPLE, **kwargs))
    assert str(err.value) == message


def test_constructor_checks_in_order_and_argument_types():
    with pytest.raises(ValueError, match="^batch_load_kg"):
        FurnaceTransientCycle(example_input(), batch_load_kg=0.0, load_cp_kj_kgk=0.0, warmup_hours=0.0)
    with pytest.raises(TypeError):
        FurnaceTransientCycle(example_input(), 1000.0, 0.5, 2.0)
    with pytest.raises(TypeError):
        FurnaceTransientCycle(example_input(), **dict(EXAMPLE, batch_load_kg="heavy"))
    with pytest.raises(TypeError):
        FurnaceTransientCycle(example_input(), **EXAMPLE, soak_hours="long")


@pytest.mark.parametrize("not_a_number", [{"load_cp_kj_kgk": "x"}, {"step_hours": "x"}, {"soak_hours": "long"},
                                          {"cooldown_hours": None}])
def test_an_argument_that_is_not_a_number_fails_the_call_before_any_value_check(not_a_number):
    with pytest.raises(TypeError):
        FurnaceTransientCycle(example_input(), **dict(EXAMPLE, batch_load_kg=0.0, **not_a_number))


@pytest.mark.parametrize("soak", [None, 0, 0.0])
def test_no_soak_time_means_a_soak_as_long_as_the_warm_up(soak):
    cycle = FurnaceTransientCycle(example_input(), **EXAMPLE, soak_hours=soak)
    r = cycle.run()
    assert cycle._soak_hours == 2.0 and r["soak_fuel_kwh"] == r["steady_fuel_kw"] * 2.0


def test_batch_already_at_temperature(copies):
    r = FurnaceTransientCycle(example_input(), **EXAMPLE, t_init=820.0).run()
    assert r["product_heat_kwh"] == 0.0 and r["temperature_series"] == [820.0] * 8
    assert all(c.useful_heat_load == 0.0 for c in copies[:-1])


def test_furnace_not_above_ambient_keeps_the_design_flue_temperature(copies):
    FurnaceTransientCycle(example_input(operating_temperature=20.0, flue_gas_temp=850.0), **EXAMPLE,
                          t_init=10.0).run()
    assert {c.flue_gas_temp for c in copies} == {850.0}  # max(850, 20 + 1), unscaled


def test_flue_temperature_floor_one_kelvin_above_ambient(copies):
    cycle = FurnaceTransientCycle(example_input(), **EXAMPLE)
    cycle._balance_at(20.0, 10.0)
    assert copies[0].flue_gas_temp == 21.0 and copies[0].operating_temperature == 20.0


def test_cooldown_time_only_echoes():
    a = FurnaceTransientCycle(example_input(), **EXAMPLE, cooldown_hours=1.0).run()
    b = FurnaceTransientCycle(example_input(), **EXAMPLE, cooldown_hours=9.0).run()
    assert {k: v for k, v in a.items() if k != "cooldown_hours"} == {k: v for k, v in b.items() if k != "cooldown_hours"}


def test_convenience_function_equals_the_class():
    inp = example_input()
    assert run_transient_cycle(inp, batch_load_kg=1000, load_cp_kj_kgk=0.5, warmup_hours=2, step_hours=0.5) == \
        FurnaceTransientCycle(inp, **EXAMPLE, step_hours=0.5).run()
    with pytest.raises(TypeError):
        run_transient_cycle(inp, **EXAMPLE, stepp_hours=0.5)


def test_batch_hotter_than_the_furnace_fails_in_the_balance():
    # a negative product-heating load makes the early steps' fuel input negative
    with pytest.raises(ValueError, match=r"fuel_input_kw = -.* < 0"):
        FurnaceTransientCycle(example_input(), **EXAMPLE, t_init=2000.0).run()


def test_balance_errors_end_the_run():
    with pytest.raises(ValueError, match="heat balance infeasible"):
        FurnaceTransientCycle(variant(example_input(), flue_gas_temp=3000.0), **EXAMPLE).run()


def test_balance_at_takes_the_inputs_own_values_and_converts_them(copies):
    # not above ambient: t_furnace takes no part in the flue scaling, only in float() for the copy
    cycle = FurnaceTransientCycle(example_input(operating_temperature=20.0, flue_gas_temp=850.0), **EXAMPLE)
    cycle._balance_at("70", "10")
    assert (copies[0].operating_temperature, copies[0].useful_heat_load, copies[0].flue_gas_temp) == (70.0, 10.0, 850.0)
    # the soak balance gets the input's useful load as it stands: None fails in float(), not in the call
    cycle._input = variant(example_input(), useful_heat_load=None)
    with pytest.raises(TypeError, match=r"float\(\) argument must be"):
        cycle.run()


@pytest.mark.parametrize("kwargs, message", [
    (dict(soak_hours=1e308), r"soak_fuel_kwh = inf kWh is not finite: computed from steady_fuel_kw = [0-9.]+, "
                             r"soak_hours = 1e\+308$"),
    (dict(batch_load_kg=1e308, load_cp_kj_kgk=10.0), r"product-heating load = inf kW is not finite: computed from "
                                                     r"batch_load_kg = 1e\+308"),
    (dict(warmup_hours=1e308, step_hours=1e306), r"wall_loss_kwh = inf kWh is not finite: computed from "
                                                 r"step hours = 1e\+306$"),
])
def test_finite_inputs_whose_energies_overflow_are_refused(copies, kwargs, message):
    with pytest.raises(ValueError, match=message):
        FurnaceTransientCycle(example_input(), **{**EXAMPLE, **kwargs}).run()
    if "soak_hours" not in kwargs:
        assert len(copies) <= 100  # refused where the figure is computed, before the soak balance


def test_a_balance_that_changes_the_cycle_mid_run_does_not_change_the_run():
    # The ramp's figures are read once, before the first balance, as Python
    # reads them; a balance rewriting them affects the next run only.
    class Rewriting(FurnaceTransientCycle):
        def _balance_at(self, t_furnace, useful_kw):
            self._m, self._cp, self._warmup_hours, self._t_init = 1.0, math.nan, 1e308, -1e308
            return super()._balance_at(t_furnace, useful_kw)

    plain = FurnaceTransientCycle(example_input(), **EXAMPLE).run()
    assert Rewriting(example_input(), **EXAMPLE).run()["warmup_fuel_kwh"] == plain["warmup_fuel_kwh"]
