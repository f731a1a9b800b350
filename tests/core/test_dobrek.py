"""Vial heat-transfer coefficient Kv(P)."""
import math
import re

import numpy as np
import pytest

import pelorand.core.dobrek as dobrek
from fakes.arrays import lying
from pelorand.core.dobrek import VialHeatTransferModel as V


def test_module_constants_and_exports():
    assert dobrek.__all__ == ["VialHeatTransferModel"]
    assert dobrek._K_B == 1.380649e-23 and dobrek._SIGMA == 5.670374419e-8 and dobrek._T_REF == 273.15
    assert list(dobrek._GAS_DIAMETER) == ["N2", "air", "Ar", "H2O"] == list(dobrek._K_GAS_REF)
    assert dobrek._GAS_DIAMETER["H2O"] == 2.65e-10 and dobrek._K_GAS_REF["air"] == 0.0243
    assert V.__module__ == "pelorand.core.dobrek"
    assert isinstance(V(), V)


def _reference_kv(p, cf=0.005, gap=5e-4, gas="N2", eb=0.9, es=0.9, ts=-20.0, tv=-25.0, kgl=1.0, th=0.001,
                  acc=0.9):
    """The formulas written out in plain Python, in the documented order."""
    t = (ts + tv) * 0.5
    kc = (kgl * cf) / th
    lam = 1.380649e-23 * (t + 273.15) / (math.sqrt(2.0) * math.pi * dobrek._GAS_DIAMETER[gas]
                                         * dobrek._GAS_DIAMETER[gas] * p)
    k_gas = dobrek._K_GAS_REF[gas] * ((t + 273.15) / 273.15) ** 0.8
    kg = k_gas / (gap + 2.0 * lam * (2 - acc) / acc)
    eps = 1 / (1 / eb + 1 / es - 1)
    kr = 4 * eps * 5.670374419e-8 * (t + 273.15) ** 3
    return kc + kg + kr


@pytest.mark.parametrize("p, expected", [(13, 21.878), (133, 44.770), (101325, 52.720)])
def test_kv_at_reference_pressures(p, expected):
    kv = V.vial_ostivar_coefficient(p)
    assert type(kv) is float
    assert kv == pytest.approx(expected, abs=1e-3)
    assert kv == _reference_kv(float(p))


@pytest.mark.parametrize("gas, expected", [("N2", 21.878), ("air", 22.373), ("Ar", 16.897), ("H2O", 13.699)])
def test_kv_per_gas(gas, expected):
    assert V.vial_ostivar_coefficient(13, gas=gas) == pytest.approx(expected, abs=1e-3)
    assert V.vial_ostivar_coefficient(13, gas=gas) == _reference_kv(13.0, gas=gas)


def test_components_with_defaults():
    assert V.contact_conductance(0.005) == 5.0
    assert V.radiation_conductance(0.9, 0.9, -22.5) == pytest.approx(2.9223, abs=1e-4)
    assert V.gas_thermal_conductivity(-22.5) == pytest.approx(0.022405, abs=1e-6)
    assert V.mean_free_path(13, -22.5) == pytest.approx(4.5221e-4, rel=1e-4)
    assert V.gas_thermal_conductivity(0.0, "N2") == 0.024
    kc, kg, kr = 5.0, V.gas_conductance(13.0, 5e-4, -22.5, "N2", 0.9), V.radiation_conductance(0.9, 0.9, -22.5)
    assert V.vial_ostivar_coefficient(13.0) == kc + kg + kr


def test_kv_rises_monotonically_to_the_free_molecular_limit():
    p = np.logspace(-1, 6, 200)
    kv = V.kv_vs_pressure(p)
    assert np.all(np.diff(kv) > 0)
    limit = 5.0 + V.radiation_conductance(0.9, 0.9, -22.5) + V.gas_thermal_conductivity(-22.5) / 5e-4
    assert limit == pytest.approx(52.73, abs=0.01)
    assert kv[-1] < limit and kv[-1] == pytest.approx(limit, rel=1e-3)


def test_equal_shelf_and_vial_temperatures_use_that_temperature():
    kv = V.vial_ostivar_coefficient(50.0, T_shelf=-10.0, T_vial_bottom=-10.0)
    assert kv == _reference_kv(50.0, ts=-10.0, tv=-10.0)


@pytest.mark.parametrize("kwargs, message", [
    (dict(P_chamber=0), "Chamber pressure must be > 0 Pa; got 0.0 Pa."),
    (dict(P_chamber=-5.0), "Chamber pressure must be > 0 Pa; got -5.0 Pa."),
    (dict(P_chamber=10, gap_distance=0), "Gap distance must be > 0 m; got 0.0 m."),
    (dict(P_chamber=10, contact_fraction=1.5), "Contact fraction must be in [0, 1]; got 1.5."),
    (dict(P_chamber=10, contact_fraction=float("nan")), "Contact fraction must be in [0, 1]; got nan."),
    (dict(P_chamber=10, accommodation=0), "Accommodation coefficient must be in (0, 1]; got 0.0."),
    (dict(P_chamber=10, gas="n2"), "Unknown gas 'n2'. Supported: ['Ar', 'H2O', 'N2', 'air']."),
    (dict(P_chamber=10, emissivity_bottom=0), "Bottom emissivity must be in (0, 1]; got 0.0."),
    (dict(P_chamber=10, emissivity_shelf=float("nan")), "Shelf emissivity must be in (0, 1]; got nan."),
    # the first failing check wins
    (dict(P_chamber=0, gas="n2"), "Chamber pressure must be > 0 Pa; got 0.0 Pa."),
    (dict(P_chamber=10, gas="xx", emissivity_bottom=2.0), "Unknown gas 'xx'. Supported: ['Ar', 'H2O', 'N2', 'air']."),
    (dict(P_chamber=10, gap_distance=-1e-3, contact_fraction=-1), "Gap distance must be > 0 m; got -0.001 m."),
])
def test_messages_and_their_order(kwargs, message):
    with pytest.raises(ValueError) as info:
        V.vial_ostivar_coefficient(**kwargs)
    assert str(info.value) == message


def test_interval_ends():
    for cf in (0, 1):
        assert V.vial_ostivar_coefficient(13, contact_fraction=cf) > 0
    assert V.vial_ostivar_coefficient(13, accommodation=1) > 0
    assert V.vial_ostivar_coefficient(13, emissivity_bottom=1, emissivity_shelf=1) > 0
    assert V.radiation_conductance(1, 1, 0.0) == 4 * 5.670374419e-8 * 273.15 ** 3


def test_nan_pressure_or_gap_passes_the_checks_and_gives_nan():
    assert math.isnan(V.vial_ostivar_coefficient(float("nan")))
    assert math.isnan(V.vial_ostivar_coefficient(13, gap_distance=float("nan")))


def test_direct_call_errors_are_the_lookup_and_arithmetic_ones():
    with pytest.raises(KeyError) as info:
        V.gas_thermal_conductivity(0.0, "n2")
    assert info.value.args == ("n2",)
    with pytest.raises(KeyError):
        V.mean_free_path(10.0, 0.0, "He")
    with pytest.raises(KeyError):
        V.gas_conductance(10.0, 5e-4, 0.0, "He")
    for call in (lambda: V.mean_free_path(0, 0.0), lambda: V.gas_conductance(0.0, 5e-4, 0.0),
                 lambda: V.contact_conductance(0.5, 1.0, 0)):
        with pytest.raises(ZeroDivisionError):
            call()
    with pytest.raises(TypeError):
        V.vial_ostivar_coefficient("13")
    with pytest.raises(TypeError):
        V.vial_ostivar_coefficient(None)


def test_temperature_below_absolute_zero_is_an_error_not_a_complex_number():
    with pytest.raises(ValueError, match="-273.15"):
        V.gas_thermal_conductivity(-300.0)
    assert V.gas_thermal_conductivity(-273.15) == 0.0


def test_kv_vs_pressure_matches_single_points_and_forwards_keywords():
    out = V.kv_vs_pressure([13, 133], gas="Ar")
    assert out.dtype == np.float64 and out.shape == (2,)
    assert out.tolist() == [V.vial_ostivar_coefficient(13.0, gas="Ar"), V.vial_ostivar_coefficient(133.0, gas="Ar")]
    empty = V.kv_vs_pressure([])
    assert empty.dtype == np.float64 and empty.shape == (0,)
    assert V.kv_vs_pressure(iter(["13"]))[0] == V.vial_ostivar_coefficient(13.0)
    assert V.kv_vs_pressure(P_list=(13,), gap_distance=1e-3)[0] == V.vial_ostivar_coefficient(13.0, gap_distance=1e-3)


@pytest.mark.parametrize("call, error", [
    (lambda: V.kv_vs_pressure([13, 0, "abc"]), ValueError),
    (lambda: V.kv_vs_pressure([13, "abc"]), ValueError),
    (lambda: V.kv_vs_pressure([13], P_chamber=5), TypeError),
    (lambda: V.kv_vs_pressure([13], bogus=1), TypeError),
    (lambda: V.kv_vs_pressure([13], [14]), TypeError),
    (lambda: V.kv_vs_pressure([13, None]), TypeError),
])
def test_kv_vs_pressure_failures(call, error):
    with pytest.raises(error):
        call()


def test_kv_vs_pressure_first_failure_wins():
    with pytest.raises(ValueError, match="Chamber pressure must be > 0 Pa; got 0.0 Pa."):
        V.kv_vs_pressure([13, 0, "abc"])
    # bad keywords are only noticed when a call is made
    assert V.kv_vs_pressure([], bogus=1).shape == (0,)


def test_composites_call_the_operations_through_the_class(monkeypatch):
    seen = []
    original = V.mean_free_path

    def spy(*args):
        seen.append(args)
        return original(*args)

    monkeypatch.setattr(V, "mean_free_path", staticmethod(spy))
    assert V.vial_ostivar_coefficient(13, gas="Ar") == _reference_kv(13.0, gas="Ar")
    assert seen == [(13, -22.5, "Ar")]

    monkeypatch.setattr(V, "radiation_conductance", staticmethod(lambda eb, es, t: 0.0))
    assert V.vial_ostivar_coefficient(13) == pytest.approx(_reference_kv(13.0) - 2.9223, abs=1e-4)

    forwarded = []
    monkeypatch.setattr(V, "vial_ostivar_coefficient",
                        staticmethod(lambda p, **kw: forwarded.append((p, kw)) or len(forwarded)))
    assert V.kv_vs_pressure([1, 2], gas="Ar").tolist() == [1.0, 2.0]
    assert forwarded == [(1.0, {"gas": "Ar"}), (2.0, {"gas": "Ar"})]
    assert forwarded[0][1] is not forwarded[1][1]


UNKNOWN_NONE = "Unknown gas 'None'. Supported: ['Ar', 'H2O', 'N2', 'air']."


@pytest.mark.parametrize("call, error, message", [
    (lambda: V.vial_ostivar_coefficient(13.0, gas=None), ValueError, UNKNOWN_NONE),
    (lambda: V.kv_vs_pressure([13.0], gas=None), ValueError, UNKNOWN_NONE),
    (lambda: V.gas_thermal_conductivity(0.0, None), KeyError, "None"),
    (lambda: V.mean_free_path(13.0, 0.0, gas=None), KeyError, "None"),
    (lambda: V.gas_conductance(13.0, 5e-4, 0.0, None), KeyError, "None"),
    (lambda: V.contact_conductance(None), TypeError, "must be real number, not NoneType"),
    (lambda: V.radiation_conductance(0.9, None, 0.0), TypeError, "must be real number, not NoneType"),
    (lambda: V.vial_ostivar_coefficient(13.0, T_shelf=None), TypeError, "must be real number, not NoneType"),
    (lambda: V.kv_vs_pressure(None), TypeError, "'NoneType' object is not iterable"),
])
def test_none_gets_the_operations_own_error(call, error, message):
    # None is an object like any other: the gas lookup or the number
    # conversion rejects it, not the argument parser.
    with pytest.raises(error) as info:
        call()
    assert message in str(info.value) and "incompatible function arguments" not in str(info.value)


@pytest.mark.parametrize("call, shown", [
    (lambda: V.contact_conductance("0.005", None, []), "str"),
    (lambda: V.radiation_conductance(None, "0.9", 0.0), "NoneType"),
    (lambda: V.gas_conductance([], None, "warm", "N2", ()), "list"),
])
def test_numbers_are_converted_in_parameter_order(call, shown):
    with pytest.raises(TypeError, match=f"must be real number, not {shown}$"):
        call()


def test_kv_vs_pressure_takes_an_array_for_what_its_buffer_holds():
    # A table claiming one dimension is still a table: it is iterated row by
    # row, and a row is no pressure, as for the plain table.
    table = np.array([[13.0, 20.0], [133.0, 140.0]])
    with pytest.raises(TypeError) as plain:
        V.kv_vs_pressure(table)
    with pytest.raises(TypeError, match=f"^{re.escape(str(plain.value))}$"):
        V.kv_vs_pressure(lying(table, ndim=1, shape=(4,)))


def test_kv_vs_pressure_reads_pressures_a_replaced_coefficient_cannot_free(monkeypatch):
    # 5 million pressures (40 MB: a buffer of its own mapping); the replaced
    # coefficient shrinks the caller's array on its first call, which unmaps
    # everything past the first page of the buffer being read.
    pressures = np.linspace(1.0, 1000.0, 5_000_000).copy()  # an array that owns its buffer
    original = pressures.copy()
    seen = []

    class Enough(Exception):
        pass

    def coefficient(p, **kw):
        if not seen:
            pressures.resize(1, refcheck=False)
        seen.append(p)
        if len(seen) == 2000:
            raise Enough
        return p

    monkeypatch.setattr(V, "vial_ostivar_coefficient", staticmethod(coefficient))
    with pytest.raises(Enough):
        V.kv_vs_pressure(pressures)
    assert seen == original[: len(seen)].tolist()
