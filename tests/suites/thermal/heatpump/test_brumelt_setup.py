"""Import-time set-up of the borefield module, its validated models and the soil-property lookup."""

import math
import os
import pickle
import types

import pytest
import scipy.integrate
import scipy.special
from pydantic import ValidationError

from fakes import Spy, import_failure, run_python
from pelorand.data.thermal_data_loader import load_key_values, load_thermal_table
from pelorand.suites.thermal.heatpump import brumelt
from pelorand.suites.thermal.heatpump.brumelt import GroundSourceInput, GroundSourceResult, load_ground_properties

MODULE = "pelorand.suites.thermal.heatpump.brumelt"
REQUIRED = dict(peak_cooling_rejection_kw=20.0, peak_heating_extraction_kw=16.0,
                design_fluid_max_c=35.0, design_fluid_min_c=5.0)
TABLE_DEFAULTS = [
    ("ground_k_w_mk", "ground_k_w_mk"), ("ground_alpha_m2_s", "ground_alpha_m2_s"),
    ("ground_temp_c", "ground_temp_c"), ("borehole_radius_m", "borehole_radius_m"),
    ("pipe_d_out_m", "borehole_pipe_d_out_m"), ("pipe_d_in_m", "borehole_pipe_d_in_m"),
    ("pipe_k_w_mk", "borehole_pipe_k_w_mk"), ("grout_k_w_mk", "borehole_grout_k_w_mk"),
    ("fluid_h_w_m2k", "borehole_fluid_h_w_m2k"), ("design_pulse_days", "borehole_design_pulse_days"),
    ("short_pulse_hours", "borehole_short_pulse_hours"),
]
POSITIVE = ["ground_k_w_mk", "ground_alpha_m2_s", "pipe_d_out_m", "pipe_d_in_m", "pipe_k_w_mk", "grout_k_w_mk",
            "fluid_h_w_m2k", "peak_cooling_rejection_kw", "peak_heating_extraction_kw", "design_pulse_days",
            "short_pulse_hours", "borehole_depth_m", "borehole_resistance_m_kw"]
FRACTIONS = ["borehole_radius_m", "running_fraction_cooling", "running_fraction_heating"]


# Loaded by every fresh interpreter of the table tests below: stand-ins for
# SciPy's two modules, which the module imports before it reads a table.
# Loading SciPy itself costs each interpreter about a second (two under the
# sanitizer) and is not what those tests are about; the real import is
# checked in this process and by test_import_without_scipy_fails.
SCIPY_STAND_INS = """\
import sys, types
for _name, _attrs in (("scipy", ()), ("scipy.integrate", ("quad",)), ("scipy.special", ("j0", "j1", "y0", "y1"))):
    _module = types.ModuleType(_name)
    for _attr in _attrs:
        setattr(_module, _attr, object())
    sys.modules[_name] = _module
"""


@pytest.fixture
def without_scipy_cost(tmp_path, monkeypatch):
    (tmp_path / "sitecustomize.py").write_text(SCIPY_STAND_INS)
    monkeypatch.setenv("PYTHONPATH", os.pathsep.join(filter(None, [str(tmp_path), os.environ.get("PYTHONPATH")])))


def only_error(info):
    errors = info.value.errors()
    assert len(errors) == 1, errors
    return errors[0]


# ------------------------------------------------------------ module frame

def test_public_names_constants_and_imports():
    table = load_key_values("heat_pump_engineering")
    assert brumelt.__all__ == ["GroundSourceInput", "GroundSourceResult", "GROUND_TYPES", "load_ground_properties",
                               "borehole_resistance", "ground_resistance_ils", "short_pulse_resistance", "g_factor",
                               "ground_resistance_cs", "borefield_length", "brumelt_sizing"]
    assert all(hasattr(brumelt, name) for name in brumelt.__all__)
    assert brumelt._EULER_GAMMA == 0.5772156649015329
    # Two separate loads of the same table.
    assert brumelt._ENG == table and brumelt._GSHP_ENG == table and brumelt._ENG is not brumelt._GSHP_ENG
    rows = load_thermal_table("ground_properties")
    assert brumelt.GROUND_TYPES == tuple(sorted(r["soil_type"] for r in rows))
    assert brumelt.quad is scipy.integrate.quad and brumelt.j1 is scipy.special.j1 and brumelt.math is math
    assert brumelt._pydantic_ignored_types() == (property, types.FunctionType, type(brumelt._pydantic_ignored_types))
    for model, doc in [(GroundSourceInput, "Vertical borefield design inputs (SI)."),
                       (GroundSourceResult, "Borefield sizing output.")]:
        assert model.__module__ == MODULE and model.__doc__ == doc
        assert model.model_config["extra"] == "forbid"
        assert model.model_config["ignored_types"] == brumelt._pydantic_ignored_types()


@pytest.mark.parametrize("missing, reported", [
    (["ground_k_w_mk"], "ground_k_w_mk"),
    (["borehole_short_pulse_hours", "borehole_grout_k_w_mk"], "borehole_grout_k_w_mk"),
])
def test_a_missing_default_key_fails_the_import_with_the_first_missing_key(missing, reported, without_scipy_cost):
    assert import_failure(MODULE, missing={"heat_pump_engineering": missing}) == ("KeyError", (reported,))


@pytest.mark.parametrize("loader, kind", [
    (dict(unavailable=["heat_pump_engineering"]), "ThermalDataError"),
    (dict(unavailable=["ground_properties"]), "ThermalDataError"),
    (dict(overrides={"heat_pump_engineering": {"ground_temp_c": "warm"}}), "ValueError"),
    (dict(tables={"ground_properties": [{"soil_type": "sand"}, {"name": "clay"}]}), "KeyError"),
])
def test_import_fails_on_unusable_tables(loader, kind, without_scipy_cost):
    assert import_failure(MODULE, **loader)[0] == kind


def test_import_without_scipy_fails():
    proc = run_python("import sys\nsys.modules['scipy.special'] = None\n"
                      "try:\n    import " + MODULE + "\nexcept ImportError as e:\n    print(e.name)")
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.strip() == "scipy.special"


def test_import_with_odd_tables_the_module_still_reads(without_scipy_cost):
    # Soil types sorted by code point and kept when repeated; defaults taken with
    # float() and not validated; the three-pulse defaults needed only at call time.
    proc = run_python(
        "from fakes import install_fake_loader\n"
        "install_fake_loader(tables={'ground_properties': [{'soil_type': t} for t in ['sand', 'Clay', 'sand', 'clay']]},\n"
        "                    overrides={'heat_pump_engineering': {'ground_k_w_mk': '-1.5'}},\n"
        "                    missing={'heat_pump_engineering': ['gshp_bore_diameter_m']})\n"
        "from pelorand.suites.thermal.heatpump import brumelt as b\n"
        "assert b.GROUND_TYPES == ('Clay', 'clay', 'sand', 'sand'), b.GROUND_TYPES\n"
        "inp = b.GroundSourceInput(peak_cooling_rejection_kw=1, peak_heating_extraction_kw=1,\n"
        "                          design_fluid_max_c=30, design_fluid_min_c=0)\n"
        "assert inp.ground_k_w_mk == -1.5 and type(inp.ground_k_w_mk) is float\n"
        "kw = dict(qlc_kw=72, qlh_kw=47, cop_c=4.2, cop_h=4.4, plfm=0.28, eflh_c_h=760, eflh_h_h=245,\n"
        "          k_ground_w_mk=2.4, alpha_m2_day=0.1, t_ground_c=17.2, t_wi_c=29.4, t_wo_c=35.0, fsc=1.04)\n"
        "b.borefield_length(bore_diameter_m=0.125, **kw)\n"
        "try:\n"
        "    b.borefield_length(**kw)\n"
        "except KeyError as e:\n"
        "    print(repr(e))\n"
    )
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.strip() == "KeyError('gshp_bore_diameter_m')"


# ----------------------------------------------------------------- models

def test_four_required_fields_and_table_defaults():
    table = load_key_values("heat_pump_engineering")
    inp = GroundSourceInput(**REQUIRED)
    for field, key in TABLE_DEFAULTS:
        value = getattr(inp, field)
        assert type(value) is float and value == float(table[key]), field
    assert (inp.running_fraction_cooling, inp.running_fraction_heating) == (0.5, 0.5)
    assert inp.borehole_depth_m == 100.0 and inp.borehole_resistance_m_kw is None
    assert list(GroundSourceInput.model_fields)[:2] == ["ground_k_w_mk", "ground_alpha_m2_s"]
    assert GroundSourceInput.model_fields["grout_k_w_mk"].description == "Grout conductivity [W/mK] (bentonite)"
    for name in REQUIRED:
        partial = {k: v for k, v in REQUIRED.items() if k != name}
        with pytest.raises(ValidationError) as info:
            GroundSourceInput(**partial)
        assert only_error(info)["type"] == "missing"
    assert pickle.loads(pickle.dumps(inp)) == inp


@pytest.mark.parametrize("field, value, message", [
    ("ground_k_w_mk", 0.0, "value = 0.0 must be > 0"),
    ("pipe_d_in_m", -0.0, "value = -0.0 must be > 0"),
    ("borehole_depth_m", 0, "value = 0.0 must be > 0"),
    ("peak_cooling_rejection_kw", -2.5, "value = -2.5 must be > 0"),
    ("borehole_radius_m", math.nan, "value = nan outside (0, 1]"),
    ("running_fraction_cooling", 1.5, "value = 1.5 outside (0, 1]"),
    ("running_fraction_heating", 0.0, "value = 0.0 outside (0, 1]"),
])
def test_validator_messages(field, value, message):
    with pytest.raises(ValidationError) as info:
        GroundSourceInput(**{**REQUIRED, field: value})
    error = only_error(info)
    assert error["loc"] == (field,) and error["msg"] == "Value error, " + message


def test_validator_rules_field_by_field():
    for field in POSITIVE:
        with pytest.raises(ValidationError, match="must be > 0"):
            GroundSourceInput(**{**REQUIRED, field: 0.0})
        assert math.isnan(getattr(GroundSourceInput(**{**REQUIRED, field: math.nan}), field))
    for field in FRACTIONS:
        with pytest.raises(ValidationError, match=r"outside \(0, 1\]"):
            GroundSourceInput(**{**REQUIRED, field: 0.0})
        assert getattr(GroundSourceInput(**{**REQUIRED, field: 1.0}), field) == 1.0
    # None is "absent" for the depth and the override only.
    inp = GroundSourceInput(**REQUIRED, borehole_depth_m=None, borehole_resistance_m_kw=None)
    assert inp.borehole_depth_m is None
    with pytest.raises(ValidationError) as info:
        GroundSourceInput(**{**REQUIRED, "ground_k_w_mk": None})
    assert only_error(info)["type"] == "float_type"
    # No rule between fields, and any temperature.
    odd = GroundSourceInput(**{**REQUIRED, "design_fluid_max_c": -5.0, "design_fluid_min_c": 10.0,
                               "ground_temp_c": -20.0})
    assert (odd.design_fluid_max_c, odd.design_fluid_min_c, odd.ground_temp_c) == (-5.0, 10.0, -20.0)


def test_undeclared_fields_are_rejected_by_both_models():
    with pytest.raises(ValidationError) as info:
        GroundSourceInput(**REQUIRED, ground_k_wmk=2.0)
    assert only_error(info)["type"] == "extra_forbidden"
    fields = dict(borehole_resistance_m_kw=0.2, ground_resistance_cooling_m_kw=0.25,
                  ground_resistance_heating_m_kw=0.25, short_pulse_resistance_m_kw=0.18, cooling_length_m=500.0,
                  heating_length_m=800.0, required_length_m=800.0, governing_mode="heating",
                  borehole_depth_m=100.0, number_of_boreholes=8)
    with pytest.raises(ValidationError) as info:
        GroundSourceResult(**fields, note="x")
    assert only_error(info)["type"] == "extra_forbidden"
    out = GroundSourceResult(**fields).to_dict()
    assert list(out) == list(fields) and out == fields and type(out["number_of_boreholes"]) is int


# ---------------------------------------------------------- soil lookup

def test_packaged_soil_record():
    record = load_ground_properties("granite")
    assert list(record) == ["soil_type", "k_w_mk", "k_range_w_mk", "rho_kg_m3", "diffusivity_m2_day", "source"]
    assert record["soil_type"] == "granite" and isinstance(record["k_range_w_mk"], str)
    assert all(type(record[k]) is float for k in ("k_w_mk", "rho_kg_m3", "diffusivity_m2_day"))
    assert load_ground_properties(soil_type="granite") == record


def test_soil_lookup_is_exact_and_names_the_soil():
    with pytest.raises(KeyError) as info:
        load_ground_properties("Granite")
    assert info.value.args == ("soil_type 'Granite' not in ground_properties.csv",)
    with pytest.raises(KeyError):
        load_ground_properties("granite ")
    with pytest.raises(TypeError):
        load_ground_properties(5)


def test_soil_table_is_read_at_each_call(monkeypatch):
    rows = [{"soil_type": "loam", "k_w_mk": "1.6", "k_range_w_mk": 1.2, "rho_kg_m3": 1800, "diffusivity_m2_day": 0.05},
            {"soil_type": "loam", "k_w_mk": 9.0, "k_range_w_mk": "x", "rho_kg_m3": 1.0, "diffusivity_m2_day": 1.0,
             "source": "second"},
            {"soil_type": "silt", "k_range_w_mk": "1-2", "rho_kg_m3": 1.0, "diffusivity_m2_day": 1.0}]
    spy = Spy(returns=rows)
    monkeypatch.setattr(brumelt, "load_thermal_table", spy)
    assert load_ground_properties("loam") == {"soil_type": "loam", "k_w_mk": 1.6, "k_range_w_mk": 1.2,
                                              "rho_kg_m3": 1800.0, "diffusivity_m2_day": 0.05, "source": ""}
    with pytest.raises(KeyError) as info:
        load_ground_properties("silt")
    assert info.value.args == ("k_w_mk",)
    assert spy.calls == [(("ground_properties",), {})] * 2
