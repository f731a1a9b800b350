"""Design scans: the mutators, the U-value search and the Cartesian product."""

import pytest

from fakes import bare_building, run_python, typical_office
from fakes.building_eval import FakeDesign
from pelorand.suites.thermal.building_hvac import design, virdask
from pelorand.suites.thermal.building_hvac.models import MaterialLayer, WallConstruction

RESULT_KEYS = ["annual_total_energy_kwh", "eui_kwh_m2", "peak_cooling_load_kw"]


@pytest.fixture
def fake_design(monkeypatch):
    fake = FakeDesign()
    monkeypatch.setattr(virdask, "hvac_design", fake)
    return fake


def test_module_set_up_needs_neither_optuna_nor_the_carbon_service():
    assert virdask.__all__ == ["scan_design", "optimize_design"] and virdask._U_TOL == 1e-6
    assert virdask.hvac_design is design.hvac_design
    proc = run_python(
        "import sys\n"
        "sys.modules['optuna'] = None\n"
        "sys.modules['pelorand.core.energy_carbon'] = None\n"
        "from pelorand.suites.thermal.building_hvac import virdask\n"
        "from pelorand.suites.thermal.building_hvac.models import BuildingHVACInput\n"
        "rows = virdask.scan_design(BuildingHVACInput(), {'system_cop': [4]})\n"
        "print(list(rows[0]), rows[0]['eui_kwh_m2'] > 0)\n"
    )
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.strip() == "['system_cop', 'annual_total_energy_kwh', 'eui_kwh_m2', 'peak_cooling_load_kw'] True"


def test_empty_vary_evaluates_the_design_once(fake_design):
    building = typical_office()
    rows = virdask.scan_design(building, {})
    assert rows == [dict(zip(RESULT_KEYS, fake_design.values(building)))] and fake_design.calls == [building]


def test_product_order_row_keys_and_values_as_given(fake_design):
    building = typical_office()
    rows = virdask.scan_design(building, vary={"wall_u": [0.3, 0.5], "system_cop": [3, 4.5, 3]})
    assert [(r["wall_u"], r["system_cop"]) for r in rows] == [(0.3, 3), (0.3, 4.5), (0.3, 3), (0.5, 3), (0.5, 4.5), (0.5, 3)]
    assert all(list(r) == ["wall_u", "system_cop"] + RESULT_KEYS for r in rows)
    assert type(rows[0]["system_cop"]) is int and type(fake_design.calls[0].system_cop) is float
    assert rows[0] == rows[2] and len(fake_design.calls) == 6  # equal values evaluated again
    for row, candidate in zip(rows, fake_design.calls):
        assert max(w.u_value() for w in candidate.walls) == pytest.approx(row["wall_u"], abs=1e-6)
        assert row["annual_total_energy_kwh"] == fake_design.values(candidate)[0]
    reversed_rows = virdask.scan_design(building, {"system_cop": iter([3, 4.5, 3]), "wall_u": (0.3, 0.5)})
    assert list(reversed_rows[0]) == ["system_cop", "wall_u"] + RESULT_KEYS
    assert sorted(map(sorted, (r.items() for r in reversed_rows))) == sorted(map(sorted, (r.items() for r in rows)))
    assert building == typical_office()  # never modified


def test_a_design_that_empties_the_scan_lists_does_not_shorten_the_scan(monkeypatch):
    # The value lists are read once before the first combination, as
    # itertools.product reads them; a design emptying them changes nothing.
    vary = {"system_cop": [3.0, 4.0], "window_shgc": [0.3, 0.4]}
    fake = FakeDesign()

    def emptying(candidate):
        for values in vary.values():
            values.clear()
        vary.clear()
        return fake(candidate)

    monkeypatch.setattr(virdask, "hvac_design", emptying)
    rows = virdask.scan_design(typical_office(), vary)
    assert [(r["system_cop"], r["window_shgc"]) for r in rows] == [(3.0, 0.3), (3.0, 0.4), (4.0, 0.3), (4.0, 0.4)]


def test_unknown_keys_and_bad_values(fake_design, monkeypatch):
    seen = []
    monkeypatch.setattr(virdask, "_set_wall_u", lambda d, u: seen.append(u) or d)
    with pytest.raises(ValueError, match=r"^unknown scan parameter 'eui_kwh_m2' \(supported: wall_u, window_shgc, system_cop\)$"):
        virdask.scan_design(typical_office(), {"wall_u": [0.4], "eui_kwh_m2": [100.0]})
    assert seen == [0.4] and fake_design.calls == []  # the keys before it ran, no design was evaluated
    assert virdask.scan_design(typical_office(), {"eui_kwh_m2": []}) == []
    with pytest.raises(ValueError, match="could not convert string to float"):
        virdask.scan_design(typical_office(), {"window_shgc": [0.3, "abc"]})
    assert len(fake_design.calls) == 1


def _two_walls():
    def wall(name, insulation_m):
        layers = [MaterialLayer(thickness_m=0.2, k_w_mk=0.9, rho_kg_m3=1800.0, cp_j_kgk=900.0),
                  MaterialLayer(thickness_m=insulation_m, k_w_mk=0.04, rho_kg_m3=30.0, cp_j_kgk=1400.0)]
        return WallConstruction(name=name, layers=layers, area=100.0)

    return typical_office(walls=[wall("thin", 0.03), wall("thick", 0.12)])


def test_wall_u_search_reaches_a_reachable_target_wall_by_wall():
    building = _two_walls()
    variant = virdask._set_wall_u(building, 0.45)
    factors = []
    for old, new in zip(building.walls, variant.walls):
        assert new.u_value() == pytest.approx(0.45, abs=1e-6)
        assert [l.thickness_m for l in new.layers] == [l.thickness_m for l in old.layers]
        factors.append(new.layers[0].k_w_mk / old.layers[0].k_w_mk)
        assert new.layers[1].k_w_mk / old.layers[1].k_w_mk == pytest.approx(factors[-1], rel=1e-12)
    assert factors[1] > factors[0]  # each wall its own factor
    assert building.walls[0].layers[0].k_w_mk == 0.9 and variant.windows is building.windows


def test_wall_u_search_at_the_ends_of_the_bracket():
    building = _two_walls()
    high = virdask._set_wall_u(building, 50)  # above the U-value at 100 x the conductivities
    # the bisection's last midpoint rounds to the bracket end itself
    assert all(new.k_w_mk == old.k_w_mk * 100.0 for w0, w1 in zip(building.walls, high.walls)
               for old, new in zip(w0.layers, w1.layers))
    low = virdask._set_wall_u(building, 1e-4)
    factor = low.walls[0].layers[0].k_w_mk / building.walls[0].layers[0].k_w_mk
    assert 0.01 < factor < 0.0100001


@pytest.mark.parametrize("target", [float("nan"), float("inf"), 0.0, -0.3])
def test_a_target_that_is_not_a_u_value_is_rejected(target):
    with pytest.raises(ValueError, match="wall_u target must be a finite value > 0"):
        virdask._set_wall_u(typical_office(), target)


def test_mutators_on_a_design_without_walls_or_windows():
    building = bare_building()
    assert virdask._set_wall_u(building, 0.4).walls == [] and virdask._set_shgc(building, 0.3).windows == []
    variant = virdask._set_cop(virdask._set_shgc(typical_office(), 1), "4.5")
    assert variant.system_cop == 4.5 and {w.shgc for w in variant.windows} == {1.0}
    # copies are not validated again: an out-of-range value reaches the variant
    assert virdask._set_shgc(typical_office(), 7.0).windows[0].shgc == 7.0


def test_a_real_scan_on_a_typical_office():
    rows = virdask.scan_design(typical_office(city="shanghai"), {"window_shgc": [0.25, 0.55]})
    assert rows[0]["peak_cooling_load_kw"] < rows[1]["peak_cooling_load_kw"]
    assert rows[0]["annual_total_energy_kwh"] < rows[1]["annual_total_energy_kwh"]
