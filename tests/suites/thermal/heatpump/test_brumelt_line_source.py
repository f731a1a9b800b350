"""Borehole, line-source and short-pulse resistances, and the line-source borefield sizing."""

import math
import types

import pytest

from fakes import Spy
from fakes.interpreter import FLOAT_DIVISION_BY_ZERO, message_of
from pelorand.suites.thermal.heatpump import brumelt
from pelorand.suites.thermal.heatpump.brumelt import (
    GroundSourceInput,
    borehole_resistance,
    brumelt_sizing,
    ground_resistance_ils,
    short_pulse_resistance,
)

DAY, HOUR = 86400.0, 3600.0
GAMMA = 0.5772156649015329


def example_input(**changes):
    """The sizing example: 20 kW rejected, 16 kW extracted, fluid 35 / 5 °C around 15 °C ground."""
    fields = dict(ground_k_w_mk=2.0, ground_alpha_m2_s=1.0e-6, ground_temp_c=15.0, borehole_radius_m=0.1,
                  pipe_d_out_m=0.032, pipe_d_in_m=0.026, pipe_k_w_mk=0.4, grout_k_w_mk=1.5, fluid_h_w_m2k=1000.0,
                  design_pulse_days=25.0, short_pulse_hours=6.0, peak_cooling_rejection_kw=20.0,
                  peak_heating_extraction_kw=16.0, design_fluid_max_c=35.0, design_fluid_min_c=5.0,
                  borehole_depth_m=None)
    fields.update(changes)
    return GroundSourceInput(**fields)


# ----------------------------------------------------------- resistances

def test_worked_resistances_match_a_python_evaluation_to_the_bit():
    r_i, r_o = 0.026 / 2, 0.032 / 2
    r_conv = (1 / (2 * math.pi * r_i * 1000.0)) / 2
    r_wall = math.log(r_o / r_i) / (4 * math.pi * 0.4)
    r_grout = math.log(0.075 / (math.sqrt(2.0) * r_o)) / (2 * math.pi * 1.5)
    assert (round(r_conv, 3), round(r_wall, 3), round(r_grout, 3)) == (0.006, 0.041, 0.127)
    rb = borehole_resistance(0.075, 0.032, 0.026, 0.4, 1.5, 1000.0)
    assert rb == r_conv + r_wall + r_grout and round(rb, 3) == 0.175

    x = 4 * 1.0e-6 * (25 * DAY) / 0.1 ** 2
    rg = ground_resistance_ils(2.0, 1.0e-6, 0.1, 25 * DAY)
    assert round(x) == 864 and rg == (math.log(x) - GAMMA) / (4 * math.pi * 2.0) and round(rg, 3) == 0.246
    rsp = short_pulse_resistance(ground_k_w_mk=2.0, design_pulse_s=25 * DAY, short_pulse_s=6 * HOUR)
    assert rsp == math.log(100.0) / (4 * math.pi * 2.0) and round(rsp, 3) == 0.183


@pytest.mark.parametrize("call, error, message", [
    (lambda: borehole_resistance(0.016, 0.032, 0.026, 0.4, 1.5, 1000.0), ValueError,
     "pipe outer radius must be smaller than the borehole radius"),
    (lambda: ground_resistance_ils(2.0, 1e-6, 0.1, 0), ValueError, "time_s = 0.0 <= 0"),
    (lambda: ground_resistance_ils(2.0, 1e-6, 0.1, -1.5), ValueError, "time_s = -1.5 <= 0"),
    (lambda: ground_resistance_ils(2.0, 0.25, 1.0, 1.0), ValueError,
     "4αt/r_b² = 1.000 < 1: line-source asymptotic form not valid; use a longer design pulse"),
    (lambda: ground_resistance_ils(2.0, 1e-9, 0.1, 3600.0), ValueError,
     "4αt/r_b² = 0.001 < 1: line-source asymptotic form not valid; use a longer design pulse"),
    (lambda: short_pulse_resistance(2.0, 3600, 3600.0), ValueError,
     "design_pulse_s = 3600.0 must exceed short_pulse_s = 3600.0"),
    (lambda: short_pulse_resistance(2.0, -1.0, 7.5), ValueError,
     "design_pulse_s = -1.0 must exceed short_pulse_s = 7.5"),
    # Python's own arithmetic errors where the formulas meet a zero or a negative logarithm.
    (lambda: borehole_resistance(0.075, 0.032, 0.0, 0.4, 1.5, 1000.0), ZeroDivisionError, FLOAT_DIVISION_BY_ZERO),
    (lambda: borehole_resistance(0.075, 0.032, 0.026, 0.0, 1.5, 1000.0), ZeroDivisionError, FLOAT_DIVISION_BY_ZERO),
    (lambda: borehole_resistance(0.075, 0.032, -0.026, 0.4, 1.5, 1000.0), ValueError,
     message_of(lambda: math.log((0.032 / 2) / (-0.026 / 2)))),
    (lambda: ground_resistance_ils(2.0, 1e-6, 0.0, 3600.0), ZeroDivisionError, FLOAT_DIVISION_BY_ZERO),
    (lambda: ground_resistance_ils(0.0, 1e-6, 0.1, 1e6), ZeroDivisionError, FLOAT_DIVISION_BY_ZERO),
    (lambda: short_pulse_resistance(2.0, 3600.0, 0.0), ZeroDivisionError, FLOAT_DIVISION_BY_ZERO),
    (lambda: short_pulse_resistance(2.0, 3600.0, -60.0), ValueError, message_of(lambda: math.log(3600.0 / -60.0))),
    # NaN passes every guard and an infinity gives an infinite or NaN resistance: each is named instead,
    # after the formula's own tests.
    (lambda: borehole_resistance(math.nan, 0.032, 0.026, 0.4, 1.5, 1000.0), ValueError,
     "borehole_radius_m = nan is not finite: check the inputs for NaN or infinite values"),
    (lambda: borehole_resistance(0.075, 0.032, 0.026, 0.4, 1.5, math.inf), ValueError,
     "fluid_h_w_m2k = inf is not finite: check the inputs for NaN or infinite values"),
    (lambda: borehole_resistance(0.01, 0.032, 0.026, math.nan, 1.5, 1000.0), ValueError,
     "pipe outer radius must be smaller than the borehole radius"),
    (lambda: ground_resistance_ils(math.nan, 1e-6, 0.1, 1e6), ValueError,
     "ground_k_w_mk = nan is not finite: check the inputs for NaN or infinite values"),
    (lambda: ground_resistance_ils(2.0, 1e-6, 0.1, math.inf), ValueError,
     "time_s = inf is not finite: check the inputs for NaN or infinite values"),
    (lambda: ground_resistance_ils(2.0, math.nan, 0.1, -1.0), ValueError, "time_s = -1.0 <= 0"),
    (lambda: short_pulse_resistance(2.0, math.inf, 60.0), ValueError,
     "design_pulse_s = inf is not finite: check the inputs for NaN or infinite values"),
    (lambda: short_pulse_resistance(2.0, 3600.0, math.nan), ValueError,
     "short_pulse_s = nan is not finite: check the inputs for NaN or infinite values"),
    # Finite inputs whose resistance overflows (a subnormal conductivity) are named with the result.
    (lambda: borehole_resistance(0.075, 0.032, 0.026, 5e-324, 1.5, 1000.0), ValueError,
     "borehole_resistance = inf m·K/W is not finite: computed from borehole_radius_m = 0.075, pipe_d_out_m = 0.032, "
     "pipe_d_in_m = 0.026, pipe_k_w_mk = 5e-324, grout_k_w_mk = 1.5, fluid_h_w_m2k = 1000.0"),
    (lambda: short_pulse_resistance(5e-324, 2160000.0, 21600.0), ValueError,
     "short_pulse_resistance = inf m·K/W is not finite: computed from ground_k_w_mk = 5e-324, "
     "design_pulse_s = 2160000.0, short_pulse_s = 21600.0"),
    (lambda: ground_resistance_ils(5e-324, 0.25, 1.0, 4.0), ValueError,
     "ground_resistance_ils = inf m·K/W is not finite: computed from 4αt/r_b² = 4.0, ground_k_w_mk = 5e-324"),
])
def test_resistance_errors(call, error, message):
    with pytest.raises(error) as info:
        call()
    assert str(info.value) == message


@pytest.mark.parametrize("bad", ["2.0", None, [2.0]])
def test_resistance_arguments_must_be_numbers(bad):
    for call in (lambda: borehole_resistance(bad, 0.032, 0.026, 0.4, 1.5, 1000.0),
                 lambda: ground_resistance_ils(2.0, 1e-6, 0.1, bad),
                 lambda: short_pulse_resistance(bad, 10.0, 1.0)):
        with pytest.raises(TypeError):
            call()


def test_unguarded_resistance_edges():
    # Between r_o and √2·r_o the grout term is negative; equal pipe diameters give no wall term.
    thin = borehole_resistance(0.02, 0.032, 0.026, 0.4, 1.5, 1000.0)
    assert thin < borehole_resistance(0.075, 0.032, 0.026, 0.4, 1.5, 1000.0) and math.log(0.02 / (math.sqrt(2) * 0.016)) < 0
    no_wall = borehole_resistance(0.075, 0.032, 0.032, 0.4, 1.5, 1000.0)
    assert no_wall == (1 / (2 * math.pi * 0.016 * 1000.0)) / 2 + 0.0 + math.log(0.075 / (math.sqrt(2.0) * 0.016)) / (
        2 * math.pi * 1.5)
    # Just above x = 1 the asymptote is negative and is returned as such.
    assert ground_resistance_ils(2.0, 0.25, 1.0, 1.0000001) < 0


# ------------------------------------------------------------------ sizing

def test_worked_sizing_example():
    inp = example_input()
    before = inp.model_dump()
    result = brumelt_sizing(inp)
    assert type(result) is brumelt.GroundSourceResult
    assert round(result.borehole_resistance_m_kw, 3) == 0.205
    assert round(result.ground_resistance_cooling_m_kw, 3) == 0.246
    assert result.ground_resistance_heating_m_kw == result.ground_resistance_cooling_m_kw
    assert round(result.short_pulse_resistance_m_kw, 3) == 0.183
    assert round(result.cooling_length_m, 1) == 511.4 and round(result.heating_length_m, 1) == 818.2
    assert result.required_length_m == result.heating_length_m and result.governing_mode == "heating"
    assert result.borehole_depth_m == 100.0 and result.number_of_boreholes == 9
    assert inp.model_dump() == before and brumelt_sizing(inp=inp) == result


def test_override_skips_the_annulus_model():
    # A pipe wider than the borehole is no error when R_b is given.
    result = brumelt_sizing(example_input(pipe_d_out_m=0.5, borehole_resistance_m_kw=0.1))
    assert result.borehole_resistance_m_kw == 0.1
    with pytest.raises(ValueError, match="pipe outer radius"):
        brumelt_sizing(example_input(pipe_d_out_m=0.5))


@pytest.mark.parametrize("changes, message", [
    (dict(design_fluid_max_c=15.0), "design fluid temperatures must bracket the ground temperature"),
    (dict(design_fluid_min_c=15.0), "design fluid temperatures must bracket the ground temperature"),
    (dict(design_fluid_max_c=4.0, design_fluid_min_c=20.0), "design fluid temperatures must bracket"),
    # The first failing step decides: the pipe before the pulses before the temperatures.
    (dict(pipe_d_out_m=0.5, design_pulse_days=0.01, design_fluid_max_c=15.0), "pipe outer radius"),
    (dict(design_pulse_days=0.01, design_fluid_max_c=15.0), r"4αt/r_b² = 0\.346 < 1"),
    (dict(short_pulse_hours=600.0, design_fluid_max_c=15.0),
     r"design_pulse_s = 2160000\.0 must exceed short_pulse_s = 2160000\.0"),
])
def test_sizing_errors_in_step_order(changes, message):
    with pytest.raises(ValueError, match=message):
        brumelt_sizing(example_input(**changes))


def test_equal_lengths_govern_as_cooling():
    result = brumelt_sizing(example_input(peak_heating_extraction_kw=20.0, design_fluid_max_c=25.0))
    assert result.cooling_length_m == result.heating_length_m and result.governing_mode == "cooling"


@pytest.fixture
def fixed_resistances(monkeypatch):
    """Resistances chosen by the test: the sizing looks the three functions up at each call."""
    spies = {}

    def install(rb, rg, rsp):
        for name, value in (("borehole_resistance", rb), ("ground_resistance_ils", rg),
                            ("short_pulse_resistance", rsp)):
            spies[name] = Spy(returns=value)
            monkeypatch.setattr(brumelt, name, spies[name])
        return spies

    return install


@pytest.mark.parametrize("depth, count", [(100.0, 8), (None, 8), (99.99, 9), (1000.0, 1), (800.0, 1)])
def test_borehole_count(fixed_resistances, depth, count):
    # 1000 W/kW · 40 kW · 0.2 m·K/W / 10 K = 800.0 m exactly.
    fixed_resistances(0.2, 0.0, 0.0)
    result = brumelt_sizing(example_input(peak_cooling_rejection_kw=40.0, design_fluid_max_c=25.0,
                                          borehole_depth_m=depth))
    assert result.required_length_m == 800.0 and result.number_of_boreholes == count
    assert result.borehole_depth_m == (100.0 if depth is None else depth)


def test_services_are_called_once_with_the_input_values(fixed_resistances):
    spies = fixed_resistances(0.2, -1.0, 0.05)
    result = brumelt_sizing(example_input(ground_k_w_mk=2.5))
    assert spies["borehole_resistance"].calls == [((0.1, 0.032, 0.026, 0.4, 1.5, 1000.0), {})]
    assert spies["ground_resistance_ils"].calls == [((2.5, 1.0e-6, 0.1, 25 * DAY), {})]
    assert spies["short_pulse_resistance"].calls == [((2.5, 25 * DAY, 6 * HOUR), {})]
    # A negative total resistance gives negative lengths: still one borehole, as before.
    assert result.required_length_m < 0 and result.number_of_boreholes == 1
    brumelt_sizing(example_input(borehole_resistance_m_kw=0.3))
    assert spies["borehole_resistance"].call_count == 1


@pytest.mark.parametrize("changes, error, message", [
    # A NaN temperature passes the bracketing test; it is named instead.
    (dict(ground_temp_c=math.nan), ValueError, "ground_temp_c = nan is not finite"),
    (dict(design_fluid_min_c=-math.inf), ValueError, "design_fluid_min_c = -inf is not finite"),
    # NaN only in the heating length used to be reported with governing mode "heating".
    (dict(peak_heating_extraction_kw=math.nan), ValueError, "heating_length_m = nan is not finite"),
    # A NaN or infinite required length keeps math.ceil's errors.
    (dict(peak_cooling_rejection_kw=math.nan), ValueError, "cannot convert float NaN to integer"),
    # A NaN ground property is named by the resistance that cannot use it.
    (dict(ground_alpha_m2_s=math.nan), ValueError, "ground_alpha_m2_s = nan is not finite"),
    (dict(peak_cooling_rejection_kw=math.inf), OverflowError, "cannot convert float infinity to integer"),
    (dict(borehole_depth_m=math.inf), ValueError, "borehole_depth_m = inf is not finite"),
])
def test_non_finite_sizings_are_errors(changes, error, message):
    with pytest.raises(error, match=message):
        brumelt_sizing(example_input(**changes))


@pytest.mark.parametrize("missing, first", [
    (["pipe_d_in_m", "fluid_h_w_m2k", "borehole_radius_m"], "borehole_radius_m"),
    (["grout_k_w_mk", "pipe_k_w_mk"], "pipe_k_w_mk"),
    (["running_fraction_cooling", "peak_cooling_rejection_kw"], "peak_cooling_rejection_kw"),
    (["running_fraction_heating", "peak_heating_extraction_kw"], "peak_heating_extraction_kw"),
])
def test_sizing_reads_the_input_in_call_order(missing, first):
    # An input object lacking several fields fails on the first one a Python evaluation reads.
    fields = example_input().model_dump()
    for name in missing:
        del fields[name]
    with pytest.raises(AttributeError, match=f"'{first}'$"):
        brumelt_sizing(types.SimpleNamespace(**fields))
