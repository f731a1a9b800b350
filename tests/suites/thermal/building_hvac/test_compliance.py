"""Standards compliance: name resolution, zones, verdicts, the EU label and designs without walls or windows."""

import sys
import types

import pytest

from fakes import bare_building, run_python, typical_office
from fakes.building_eval import FakeStandards, limits
from pelorand.suites.thermal.building_hvac import compliance
from pelorand.suites.thermal.building_hvac.compliance import BuildingCompliance, ComplianceError, run_compliance

ENERGY = {"eui_kwh_m2": 50.0, "scop_heating": 3.3}
GB_KEYS = ["wall_u_ok", "roof_u_ok", "window_u_ok", "window_shgc_ok", "eui_ok"]


@pytest.fixture
def standards(monkeypatch):
    """Install a recording ``load_standard``; call it with table overrides to replace it."""

    def install(**tables):
        fake = FakeStandards(tables)
        monkeypatch.setattr(compliance, "load_standard", fake)
        return fake

    return install


def test_module_set_up():
    assert compliance.__all__ == ["BuildingCompliance", "run_compliance", "SUPPORTED_STANDARDS"]
    assert list(compliance.SUPPORTED_STANDARDS.items()) == [
        ("gb50189", "gb50189-2015"), ("ashrae_901", "ashrae90.1-2022"), ("eu_erp", "eu-erp-en14825")]
    assert issubclass(ComplianceError, ValueError) and ComplianceError.__module__ == compliance.__name__


def test_import_reads_no_table_and_needs_no_seasonal_module():
    proc = run_python(
        "import sys\n"
        "sys.modules['pelorand.core.seasonal_performance'] = None\n"
        "import pelorand.config.standards as s\n"
        "def refuse(name): raise RuntimeError(name)\n"
        "s.load_standard = refuse\n"
        "from pelorand.suites.thermal.building_hvac import compliance\n"
        "print(compliance.load_standard is refuse)\n"
    )
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.strip() == "True"


# ---------------------------------------------------------------- names
@pytest.mark.parametrize(
    "name, key", [("gb50189", "gb50189"), ("gb50189-2015", "gb50189"), ("ashrae90.1-2022", "ashrae_901"),
                  ("ashrae_901", "ashrae_901"), ("eu-erp-en14825", "eu_erp"), ("eu_erp", "eu_erp")])
def test_canonical_names(name, key):
    assert compliance._canonical(name) == key


@pytest.mark.parametrize("names, bad", [(["gb50189", "GB50189"], "GB50189"), (["eu_erp", "gb 50189"], "gb 50189"),
                                        (("ashrae_901", "ashrae90.1"), "ashrae90.1"), ("gb50189", "g")])
def test_unknown_names_fail_before_anything_is_evaluated(standards, names, bad):
    fake = standards()
    calc = BuildingCompliance(typical_office(), {}, ENERGY)
    with pytest.raises(ComplianceError) as info:
        calc.run(names)
    assert str(info.value) == f"unknown standard '{bad}'; supported: gb50189-2015, ashrae90.1-2022, eu-erp-en14825"
    assert fake.calls == ["climate_zones"]  # loaded by the construction only


def test_order_duplicates_and_default_standards(standards):
    fake = standards()
    building = typical_office(city="beijing", standards=["eu_erp"])
    result = run_compliance(building, {}, ENERGY, ["eu-erp-en14825", "gb50189-2015", "eu_erp", "gb50189"])
    assert list(result) == ["compliance", "compliance_meta"]
    assert list(result["compliance"]) == list(result["compliance_meta"]) == ["eu_erp", "gb50189"]
    assert list(result["compliance"]["gb50189"]) == GB_KEYS
    assert list(result["compliance"]["eu_erp"]) == ["scop_ok", "label_ok", "eui_ok"]
    assert fake.calls == ["climate_zones", "eu_erp", "gb50189_limits", "eu_erp", "gb50189_limits"]
    for requested in (None, [], ()):
        assert list(run_compliance(building, {}, ENERGY, requested)["compliance"]) == ["eu_erp"]
    fake.calls.clear()
    assert run_compliance(typical_office(standards=[]), {}, ENERGY) == {"compliance": {}, "compliance_meta": {}}
    assert fake.calls == ["climate_zones"]


# ---------------------------------------------------------------- zones and limits
@pytest.mark.parametrize(
    "city, cities, gb_zone, ashrae_zone",
    [("  Harbin", None, "severe_cold", "7"), ("atlantis", None, "cold", "4A"),
     ("x", {"x": {"gb_zone": 3, "ashrae_zone": 5.0}}, "3", "5.0"), ("x", {"x": {"gb_zone": "mild"}}, "mild", "4A")],
)
def test_climate_zones_with_fallbacks(standards, city, cities, gb_zone, ashrae_zone):
    tables = {} if cities is None else {"climate_zones": {"cities": cities}}
    standards(**tables)
    calc = BuildingCompliance(typical_office().model_copy(update={"city": city}), {}, ENERGY)
    assert (calc._gb_zone, calc._ashrae_zone) == (gb_zone, ashrae_zone)


def test_a_value_equal_to_its_limit_passes(standards):
    building = typical_office()
    wall_u = max(w.u_value() for w in building.walls)
    roof_u = building.roof.u_value()
    at = limits(wall_u_max=wall_u, roof_u_max=roof_u, window_u_max=2.2, window_shgc_max=0.4, eui_max_kwh_m2=50.0)
    above = limits(wall_u_max=wall_u * 0.999, roof_u_max=roof_u, window_u_max=2.19, window_shgc_max=0.41, eui_max_kwh_m2=49.9)
    standards(gb50189_limits={"zones": {"cold": at}}, ashrae901_limits={"zones": {"4A": above}},
              eu_erp={"scop_min": 3.3, "min_energy_label": "A++", "annual_eui_max_kwh_m2": 50.0})
    result = run_compliance(building, {}, ENERGY, ["gb50189", "ashrae_901", "eu_erp"])["compliance"]
    assert result["gb50189"] == dict.fromkeys(GB_KEYS, True)
    assert result["ashrae_901"] == {"wall_u_ok": False, "roof_u_ok": True, "window_u_ok": False,
                                    "window_shgc_ok": True, "eui_ok": False}
    assert result["eu_erp"] == {"scop_ok": True, "label_ok": True, "eui_ok": True}


def test_missing_zone_or_limit_key_is_a_key_error(standards):
    standards(gb50189_limits={"zones": {"cold": {"wall_u_max": 9.0, "roof_u_max": 9.0, "window_u_max": 9.0}}},
              ashrae901_limits={"zones": {}})
    calc = BuildingCompliance(typical_office(), {}, ENERGY)
    with pytest.raises(KeyError, match="window_shgc_max"):
        calc.run(["gb50189"])
    with pytest.raises(KeyError, match="4A"):
        calc.run(["ashrae_901"])


def test_the_design_value_is_read_before_its_limit(standards):
    standards(gb50189_limits={"zones": {"cold": {}}},
              eu_erp={"scop_min": 1.0, "min_energy_label": "G"})
    calc = BuildingCompliance(typical_office(), {}, ENERGY)
    del calc._wall_u, calc._eui
    with pytest.raises(AttributeError, match="'_wall_u'$"):
        calc.run(["gb50189"])
    with pytest.raises(AttributeError, match="'_eui'$"):
        calc.run(["eu_erp"])


def test_metadata_comes_from_the_tables():
    meta = run_compliance(typical_office(), {}, ENERGY, ["ashrae_901", "eu_erp"])["compliance_meta"]
    from pelorand.config.standards import load_standard

    for key, table in [("ashrae_901", "ashrae901_limits"), ("eu_erp", "eu_erp")]:
        t = load_standard(table)
        assert [meta[key][k] for k in ("version", "source", "reference")] == [t.version, t.source, t.reference]
    assert meta["eu_erp"]["scop_heating"] == 3.3 and meta["eu_erp"]["energy_label"] == "A++"
    assert list(meta["eu_erp"]) == ["version", "source", "reference", "scop_heating", "energy_label"]


# ---------------------------------------------------------------- EU label
@pytest.mark.parametrize("energy", [{"eui_kwh_m2": 1.0}, {"eui_kwh_m2": 1.0, "scop_heating": None},
                                    {"eui_kwh_m2": 1.0, "scop_heating": 0}])
def test_an_absent_scop_is_judged_as_zero(energy):
    result = run_compliance(typical_office(), {}, energy, ["eu_erp"])
    assert result["compliance"]["eu_erp"]["scop_ok"] is False
    assert result["compliance_meta"]["eu_erp"]["scop_heating"] == 0.0
    assert result["compliance_meta"]["eu_erp"]["energy_label"] == "G"


@pytest.mark.parametrize(
    "label, threshold, expected",
    [("A++", "A+", True), ("A", "A", True), ("B", "A", False), ("A+++", "G", True), ("G", "A+++", False),
     ("A++++", "A", False), ("a", "a", False), ("", "G", False), ("A", "", False), (None, "A", False)],
)
def test_label_ranking(label, threshold, expected):
    assert BuildingCompliance._label_at_least(label, threshold) is expected


def test_the_label_service_is_imported_at_each_call(monkeypatch):
    fake = types.ModuleType("pelorand.core.seasonal_performance")
    fake.SeasonalPerformance = type("SP", (), {"eu_energy_label": staticmethod(lambda scop: f"label {scop}")})
    monkeypatch.setitem(sys.modules, "pelorand.core.seasonal_performance", fake)
    assert BuildingCompliance._eu_label(2.5) == "label 2.5"
    monkeypatch.setitem(sys.modules, "pelorand.core.seasonal_performance", types.ModuleType("pelorand.core.seasonal_performance"))
    with pytest.raises(ImportError, match="cannot import name 'SeasonalPerformance'"):
        BuildingCompliance._eu_label(2.5)


# ---------------------------------------------------------------- designs without walls or windows
def test_a_design_without_walls_or_windows_fails_only_the_checks_that_need_them():
    calc = BuildingCompliance(bare_building(standards=[]), {}, ENERGY)
    assert calc._wall_u is None and calc._window_u is None and calc._shgc is None
    assert calc.run() == {"compliance": {}, "compliance_meta": {}}
    assert list(calc.run(["eu_erp"])["compliance"]["eu_erp"]) == ["scop_ok", "label_ok", "eui_ok"]
    with pytest.raises(ValueError, match="gb50189 check 'wall_u_ok' needs the design's walls, but the design has no walls") as info:
        calc.run(["gb50189"])
    assert not isinstance(info.value, ComplianceError)
    windowless = BuildingCompliance(typical_office(windows=[]), {}, ENERGY)
    with pytest.raises(ValueError, match="ashrae_901 check 'window_u_ok' needs the design's windows"):
        windowless.run(["ashrae_901"])


def test_walls_emptied_while_their_u_values_are_read_end_the_reading_as_in_python(standards):
    # max(w.u_value() for w in walls): a U-value call that empties the list ends the loop.
    standards()
    walls = []
    walls += [types.SimpleNamespace(u_value=lambda: walls.clear() or 0.4), types.SimpleNamespace(u_value=lambda: 9.0)]
    design = types.SimpleNamespace(city="beijing", walls=walls, windows=[], roof=types.SimpleNamespace(u_value=lambda: 0.3),
                                   standards=[])
    assert BuildingCompliance(design, {}, ENERGY)._wall_u == 0.4
