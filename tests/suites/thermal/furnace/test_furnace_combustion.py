"""Furnace combustion: fuel tables, the calls into the combustion model, and the result."""

from fractions import Fraction

import pytest

from fakes import Spy, run_python
from fakes.furnace import furnace, variant
from pelorand.core import combustion_model as cm
from pelorand.suites.thermal.furnace import combustion
from pelorand.suites.thermal.furnace.combustion import FurnaceCombustion, run_combustion

NATURAL_GAS = {"C": 0.749, "H": 0.251, "O": 0.0, "N": 0.0, "S": 0.0, "ash": 0.0, "moisture": 0.0}


def test_module_tables_and_names():
    assert combustion.__all__ == ["FurnaceCombustion", "run_combustion"]
    assert list(combustion._FUEL_HF.items()) == [
        ("natural_gas", -4666.0), ("hydrogen", 0.0), ("ammonia", -2712.0), ("coal", 0.0), ("oil", 0.0),
        ("biomass", 0.0)]
    comps = combustion._FUEL_COMPOSITIONS
    assert list(comps) == ["natural_gas", "hydrogen", "ammonia", "coal", "oil"]
    assert list(comps["natural_gas"].items()) == list(NATURAL_GAS.items())
    assert comps["hydrogen"] == {"H": 1.0}
    assert list(comps["ammonia"]) == ["N", "H"] and comps["ammonia"] == {"N": 0.8235, "H": 0.1765}
    assert list(comps["coal"]) == ["C", "H", "O", "N", "S", "ash", "moisture"]
    assert list(comps["oil"]) == ["C", "H", "O", "S", "ash", "moisture"]
    for entry in comps.values():
        assert sum(entry.values()) == pytest.approx(1.0, abs=1e-12)
    assert combustion.lhv_from_composition is cm.lhv_from_composition


def test_result_keys_units_and_values_come_from_the_model():
    r = run_combustion(furnace())
    assert list(r) == ["theoretical_air", "actual_air", "flue_gas_composition", "adiabatic_flame_temp",
                       "fuel_lhv_mj_kg"]
    assert r["theoretical_air"] == cm.stoichiometric_air(NATURAL_GAS)
    assert r["actual_air"] == cm.actual_air(NATURAL_GAS, 1.15)
    assert r["flue_gas_composition"] == cm.flue_gas_composition(NATURAL_GAS, 1.15)
    assert r["fuel_lhv_mj_kg"] == cm.lhv_from_composition(NATURAL_GAS, fuel_hf_kj_per_kg=-4666.0)
    assert r["adiabatic_flame_temp"] == cm.adiabatic_flame_temperature(
        NATURAL_GAS, 1.15, T_air=20.0, fuel_hf_kj_per_kg=-4666.0)


@pytest.fixture
def spies(monkeypatch):
    """Every model function of the module replaced by a recording spy around the real one."""
    out = {}
    for name in ("lhv_from_composition", "stoichiometric_air", "actual_air", "flue_gas_composition",
                 "adiabatic_flame_temperature"):
        out[name] = Spy(wraps=getattr(cm, name))
        monkeypatch.setattr(combustion, name, out[name])
    return out


@pytest.mark.parametrize("fuel_type, hf", [("natural_gas", -4666.0), ("ammonia", -2712.0), ("biomass", 0.0),
                                           ("no_such_fuel", 0.0)])
def test_heat_of_formation_goes_to_lhv_and_flame_temperature(spies, fuel_type, hf):
    inp = variant(fuel_type=fuel_type, ambient_temp=15, excess_air_ratio=1)
    run_combustion(inp)
    (lhv_args, lhv_kw), = spies["lhv_from_composition"].calls
    (flame_args, flame_kw), = spies["adiabatic_flame_temperature"].calls
    assert lhv_kw == {"fuel_hf_kj_per_kg": hf} and flame_kw == {"T_air": 15, "fuel_hf_kj_per_kg": hf}
    # alpha and the air temperature reach the model as the input holds them
    assert type(flame_args[1]) is int and type(flame_kw["T_air"]) is int
    assert spies["actual_air"].calls[0][0][1] == 1 and spies["flue_gas_composition"].calls[0][1] == {}


def test_one_float_copy_of_the_composition_goes_to_every_call(spies):
    own = {"C": 3, "H": 1}
    inp = variant(fuel_composition=own)
    run_combustion(inp)
    comps = [args[0] for spy in spies.values() for args, _ in spy.calls]
    assert len(comps) == 5 and all(c is comps[0] for c in comps)
    assert comps[0] == {"C": 3.0, "H": 1.0} and all(type(v) is float for v in comps[0].values())
    assert own == {"C": 3, "H": 1} and type(own["C"]) is int


@pytest.mark.parametrize("lhv", [0.0, 42])
def test_a_given_lhv_is_used_and_the_model_is_not_asked(spies, lhv):
    r = run_combustion(variant(fuel_lhv=lhv))
    assert r["fuel_lhv_mj_kg"] == float(lhv) and type(r["fuel_lhv_mj_kg"]) is float
    assert spies["lhv_from_composition"].call_count == 0
    assert r["actual_air"] == cm.actual_air(NATURAL_GAS, 1.15)


def test_flue_mapping_comes_back_as_plain_floats_in_order(monkeypatch):
    monkeypatch.setattr(combustion, "flue_gas_composition",
                        lambda comp, alpha: {"N2": Fraction(3, 4), "CO2": "0.25", "O2": 0})
    flue = run_combustion(furnace())["flue_gas_composition"]
    assert list(flue.items()) == [("N2", 0.75), ("CO2", 0.25), ("O2", 0.0)]
    assert all(type(v) is float for v in flue.values())


def test_each_run_recomputes_into_a_new_dict():
    calc = FurnaceCombustion(design_input=furnace())
    a, b = calc.run(), calc.run()
    assert a == b and a is not b and a["flue_gas_composition"] is not b["flue_gas_composition"]


@pytest.mark.parametrize("updates, error", [
    ({"fuel_composition": None}, AttributeError),
    ({"fuel_composition": {"C": "lots"}}, ValueError),
    ({"fuel_composition": {"C": 1.0, "Xe": 0.1}}, ValueError),  # the model's own error, unchanged
])
def test_errors_reach_the_caller(updates, error):
    with pytest.raises(error):
        run_combustion(variant(**updates))


def test_model_result_that_is_not_a_number_is_a_type_error(monkeypatch):
    monkeypatch.setattr(combustion, "stoichiometric_air", lambda comp: None)
    with pytest.raises(TypeError):
        run_combustion(furnace())


def test_import_reads_no_table_and_needs_the_combustion_model():
    proc = run_python(
        "import sys\n"
        "from fakes import install_fake_loader\n"
        "fake = install_fake_loader()\n"
        "import pelorand.suites.thermal.furnace.combustion\n"
        "assert fake.calls == [], fake.calls\n"
        "assert 'pelorand.suites.thermal.furnace.falvorn' not in sys.modules\n"
        "print('ok')\n"
    )
    assert proc.returncode == 0 and proc.stdout.strip() == "ok", proc.stderr
    proc = run_python("import sys\nsys.modules['pelorand.core.combustion_model'] = None\n"
                      "import pelorand.suites.thermal.furnace.combustion\n")
    assert proc.returncode != 0 and "ModuleNotFoundError" in proc.stderr
