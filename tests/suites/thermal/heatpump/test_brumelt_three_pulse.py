"""Three-pulse borefield length: the handbook example, the pulses, the checks and their order."""

import math

import pytest

from fakes import Spy
from fakes.interpreter import FLOAT_DIVISION_BY_ZERO
from pelorand.data.thermal_data_loader import load_key_values
from pelorand.suites.thermal.heatpump import brumelt
from pelorand.suites.thermal.heatpump.brumelt import borefield_length

KEYS = ["cooling_length_m", "heating_length_m", "design_length_m", "qcond_kw", "qevap_kw", "qa_kw", "rga", "rgm",
        "rgst", "rb", "fsc", "plfm", "g_f", "g_1", "g_2", "fo_f", "fo_1", "fo_2"]
# The handbook's worked example: 72 kW cooling and 47 kW heating block loads, ground 17.2 °C,
# cooling fluid 29.4 / 35.0 °C, 0.125 m bore (Fourier numbers 94 200, 772 and 4.27).
EXAMPLE = dict(qlc_kw=72.0, qlh_kw=47.0, cop_c=4.2, cop_h=4.4, plfm=0.28, eflh_c_h=760.0, eflh_h_h=245.0,
               k_ground_w_mk=2.4, alpha_m2_day=0.1, t_ground_c=17.2, t_wi_c=29.4, t_wo_c=35.0, fsc=1.04, rb=0.11,
               bore_diameter_m=0.125, tp_c=0.0)


def length(**changes):
    return borefield_length(**{**EXAMPLE, **changes})


def test_handbook_example():
    result = length()
    assert list(result) == KEYS and all(type(v) is float for v in result.values())
    assert (round(result["fo_f"], -2), round(result["fo_1"]), round(result["fo_2"], 2)) == (94200, 772, 4.27)
    # With the computed G-factors the cooling length is 1515 m; the handbook's 1528 m uses the chart
    # reading 0.21 for G at Fo ≈ 4.28, where the integral gives 0.2044.
    assert result["cooling_length_m"] == pytest.approx(1515.41, abs=0.01)
    assert result["design_length_m"] == result["cooling_length_m"] > result["heating_length_m"] > 0
    assert (result["rb"], result["fsc"], result["plfm"]) == (0.11, 1.04, 0.28)


def test_handbook_example_with_the_chart_g_factors(monkeypatch):
    chart = Spy(wraps=lambda fo: 0.97 if fo > 10000 else 0.60 if fo > 100 else 0.21)
    monkeypatch.setattr(brumelt, "g_factor", chart)
    result = length()
    assert round(result["cooling_length_m"]) == 1528
    assert [args for args, _ in chart.calls] == [(result["fo_f"],), (result["fo_1"],), (result["fo_2"],)]
    assert (result["g_f"], result["g_1"], result["g_2"]) == (0.97, 0.60, 0.21)


def test_heat_rates_use_one_capacity_for_both_seasons():
    result = length()
    assert result["qcond_kw"] == pytest.approx(72 * 5.2 / 4.2, rel=1e-15)
    assert result["qevap_kw"] == pytest.approx(47 * 3.4 / 4.4, rel=1e-15)
    assert result["qa_kw"] == pytest.approx(72 * (-5.2 / 4.2 * 760 + 3.4 / 4.4 * 245) / 8760, rel=1e-14)
    bigger = length(capacity_kw=100)
    assert (bigger["qcond_kw"], bigger["qevap_kw"]) == (result["qcond_kw"], result["qevap_kw"])
    assert bigger["qa_kw"] == pytest.approx(result["qa_kw"] * 100 / 72, rel=1e-14)
    assert bigger["cooling_length_m"] > result["cooling_length_m"]


def test_pulse_fourier_numbers():
    result = length()
    d2 = 0.125 ** 2
    assert result["fo_f"] == pytest.approx(4 * 0.1 * (10 * 365 + 30 + 4 / 24) / d2, rel=1e-15)
    assert result["fo_1"] == pytest.approx(4 * 0.1 * (30 + 4 / 24) / d2, rel=1e-12)
    assert result["fo_2"] == pytest.approx(4 * 0.1 * (1 / 6) / d2, rel=1e-15)
    # Without years the annual pulse drops out.
    no_years = length(years=0)
    assert no_years["fo_1"] == no_years["fo_f"] and no_years["rga"] == 0.0


def test_packaged_defaults_are_read_at_call_time(monkeypatch):
    table = load_key_values("heat_pump_engineering")
    result = length(rb=None, bore_diameter_m=None)
    assert result["rb"] == float(table["gshp_default_borehole_resistance_w_mk"])
    assert result["fo_2"] == pytest.approx(4 * 0.1 / 6 / float(table["gshp_bore_diameter_m"]) ** 2, rel=1e-15)
    monkeypatch.setattr(brumelt, "_GSHP_ENG", {"gshp_default_borehole_resistance_w_mk": "0.2"})
    assert length(rb=None)["rb"] == 0.2
    with pytest.raises(KeyError) as info:
        length(bore_diameter_m=None)
    assert info.value.args == ("gshp_bore_diameter_m",)


def test_heating_temperatures_default_to_0_and_5_degrees():
    assert length()["heating_length_m"] == length(t_wh_c=0.0, t_wh_out_c=5.0)["heating_length_m"]
    assert length(t_wh_c=-2.0, t_wh_out_c=3.0)["heating_length_m"] < length()["heating_length_m"]


def test_negative_numerator_gives_zero_length():
    # Cooling-dominated: the net annual rejection outweighs a small heating load.
    result = length(qlh_kw=1.0, eflh_c_h=3000.0, eflh_h_h=0.0)
    assert result["heating_length_m"] == 0.0 and result["design_length_m"] == result["cooling_length_m"]


@pytest.mark.parametrize("changes, error, message", [
    (dict(qlc_kw=0.0, cop_c=1.0), ValueError, "block loads must be > 0"),
    (dict(qlh_kw=-5.0), ValueError, "block loads must be > 0"),
    (dict(cop_c=1.0, plfm=0.0), ValueError, "COP must be > 1"),
    (dict(plfm=0.0), ValueError, "PLFm = 0.0 outside (0, 1]"),
    (dict(plfm=1.0000001), ValueError, "PLFm = 1.0000001 outside (0, 1]"),
    (dict(plfm=math.nan), ValueError, "PLFm = nan outside (0, 1]"),
    (dict(alpha_m2_day=0, fsc=0.0), ValueError, "ground conductivity / diffusivity must be > 0"),
    (dict(fsc=0), ValueError, "Fsc = 0.0 <= 0"),
    (dict(capacity_kw=-1.0), ValueError, "capacity must be > 0"),
    (dict(t_wi_c=17.2, t_wo_c=17.2), ValueError, "cooling driving potential ≈ 0: check temperatures"),
    (dict(t_ground_c=2.5, t_wi_c=29.4), ValueError, "heating driving potential ≈ 0: check temperatures"),
    (dict(peak_hours=0.0), ValueError, "Fourier number Fo = 0.0 <= 0"),
    (dict(month_days=-1.0, years=0), ValueError, "Fourier number Fo = -21.333333333333336 <= 0"),
    (dict(bore_diameter_m=0.0), ZeroDivisionError, FLOAT_DIVISION_BY_ZERO),
])
def test_errors_in_order(changes, error, message):
    with pytest.raises(error) as info:
        length(**changes)
    assert str(info.value).startswith(message)


def test_plfm_of_one_is_accepted():
    assert length(plfm=1.0)["plfm"] == 1.0


def test_arguments_are_keywords_and_numbers():
    with pytest.raises(TypeError):
        borefield_length(72.0, 47.0)
    with pytest.raises(TypeError):
        length(cop_c="4.2")
    with pytest.raises(TypeError):
        length(qlc_kw=None)


@pytest.mark.parametrize("changes, message", [
    # A fluid limit on the wrong side of the ground used to be clamped to a 0 m length.
    (dict(t_wi_c=5.0, t_wo_c=10.0),
     "cooling driving potential = -9.7 K < 0: the mean cooling fluid temperature (7.5 °C) must be above the "
     "ground temperature (17.2 °C) less tp (0.0 K)"),
    (dict(t_wh_c=20.0, t_wh_out_c=25.0),
     "heating driving potential = -5.300000000000001 K < 0: the mean heating fluid temperature (22.5 °C) must be "
     "below the ground temperature (17.2 °C) plus tp (0.0 K)"),
    (dict(tp_c=-16.0), "cooling driving potential = "),
    # NaN inputs pass the argument checks; they must not come back as a NaN sizing.
    (dict(t_ground_c=math.nan), "cooling driving potential = nan K is not finite: check temperatures"),
    (dict(eflh_c_h=math.nan), "cooling_length_m = nan is not finite: check the inputs for NaN or infinite values"),
    (dict(k_ground_w_mk=math.nan), "cooling_length_m = nan is not finite"),
])
def test_unusable_temperatures_and_non_finite_results_are_errors(changes, message):
    with pytest.raises(ValueError) as info:
        length(**changes)
    assert str(info.value).startswith(message)
