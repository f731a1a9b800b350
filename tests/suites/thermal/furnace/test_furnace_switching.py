"""Fuel switching: the reference table's cells, one scenario per fuel, the electric row, the cost order."""

import math

import pytest

from fakes import Spy, run_python
from fakes.furnace import furnace, variant
from pelorand.data import thermal_data_loader
from pelorand.suites.thermal.furnace import combustion, falvorn
from pelorand.suites.thermal.furnace.combustion import _fuel_reference_table, fuel_switching_assessment
from pelorand.suites.thermal.furnace.falvorn import run_falvorn


def row(fuel, co2=0.2, price=0.35, lhv=50.0, tad=1950.0, **extra):
    return {"fuel_type": fuel, "lhv_mj_kg": lhv, "co2_factor_kg_per_kwh": co2, "price_yuan_per_kwh": price,
            "tad_ref_c": tad, "source": f"{fuel} source", **extra}


@pytest.fixture
def table(monkeypatch):
    """Install rows as the packaged table for the test; returns the list of calls."""
    calls = []

    def install(*rows):
        def load_thermal_table(name):
            calls.append(name)
            return [dict(r) for r in rows]

        monkeypatch.setattr(thermal_data_loader, "load_thermal_table", load_thermal_table)
        return calls

    return install


def test_reference_entries_strict_and_lenient_cells(table):
    no_source = {k: v for k, v in row("coal").items() if k != "source"}
    calls = table(row("natural_gas", co2="", price="0", lhv=None, tad=0), no_source)
    ref = _fuel_reference_table()
    assert list(ref["natural_gas"].items()) == [("lhv_mj_kg", None), ("co2_factor_kg_per_kwh", 0.0),
                                                ("price_yuan_per_kwh", 0.0), ("tad_ref_c", None),
                                                ("source", "natural_gas source")]
    assert ref["coal"]["source"] == "" and ref["coal"]["lhv_mj_kg"] == 50.0
    _fuel_reference_table()
    assert calls == ["combustion_coefficients"] * 2  # read at every call


def test_a_repeated_fuel_replaces_the_entry_in_its_first_place(table):
    table(row("natural_gas"), row("coal"), row("natural_gas", co2=0.3))
    ref = _fuel_reference_table()
    assert list(ref) == ["natural_gas", "coal"] and ref["natural_gas"]["co2_factor_kg_per_kwh"] == 0.3


@pytest.mark.parametrize("bad_row, error", [
    ({k: v for k, v in row("coal").items() if k != "tad_ref_c"}, KeyError),
    (row("coal", price="cheap"), ValueError),
])
def test_reference_table_errors(table, bad_row, error):
    table(bad_row)
    with pytest.raises(error):
        _fuel_reference_table()


def test_default_comparison_of_the_packaged_table():
    inp = furnace()
    r = fuel_switching_assessment(inp)
    fuels = [s["fuel"] for s in r["scenarios"]]
    assert sorted(fuels) == sorted(["natural_gas", "hydrogen", "ammonia", "coal", "oil", "electric"])
    costs = [s["annual_cost_yuan"] for s in r["scenarios"]]
    assert costs == sorted(costs)
    assert all(list(s) == ["fuel", "is_current", "lhv_mj_kg", "fuel_input_kw", "annual_energy_kwh",
                           "co2_factor_kg_per_kwh", "annual_co2_tonne", "price_yuan_per_kwh", "annual_cost_yuan",
                           "source"] for s in r["scenarios"])
    gas = next(s for s in r["scenarios"] if s["fuel"] == "natural_gas")
    assert gas["is_current"] is True and r["current_fuel"] == "natural_gas"
    assert r["current_annual_cost_yuan"] == gas["annual_cost_yuan"] == gas["fuel_input_kw"] * 6000.0 * 0.35
    assert gas["annual_co2_tonne"] == gas["fuel_input_kw"] * 6000.0 / 1000.0 * 0.202
    electric = next(s for s in r["scenarios"] if s["fuel"] == "electric")
    b = run_falvorn(inp)["falvorn"]
    assert electric["fuel_input_kw"] == b["useful"] + b["wall_loss"] and electric["lhv_mj_kg"] is None
    assert electric["is_current"] is False


def test_each_fuel_burns_its_builtin_composition_on_a_copy(monkeypatch):
    spy = Spy(wraps=combustion.run_combustion)
    monkeypatch.setattr(combustion, "run_combustion", spy)
    inp = furnace(fuel_type="oil", fuel_lhv=None)
    r = fuel_switching_assessment(inp, ["hydrogen", "oil"])
    copies = [args[0] for args, _ in spy.calls]
    assert [c.fuel_type for c in copies] == ["hydrogen", "oil"]
    assert copies[0].fuel_composition is combustion._FUEL_COMPOSITIONS["hydrogen"]
    assert inp.fuel_type == "oil" and inp.fuel_composition == furnace(fuel_type="oil").fuel_composition
    h2 = next(s for s in r["scenarios"] if s["fuel"] == "hydrogen")
    assert h2["lhv_mj_kg"] == pytest.approx(120.0, rel=0.01) and h2["annual_co2_tonne"] == 0.0


def test_given_lhv_is_reported_for_every_fuel():
    r = fuel_switching_assessment(furnace(fuel_lhv=45.0), ["coal", "ammonia"])
    assert [s["lhv_mj_kg"] for s in r["scenarios"]] == [45.0, 45.0]


def test_electric_only_has_no_current_row():
    r = fuel_switching_assessment(furnace(), ["electric"])
    (only,) = r["scenarios"]
    assert only["is_current"] is False and r["current_fuel"] == "natural_gas"
    assert r["current_annual_cost_yuan"] == only["annual_cost_yuan"]


def test_without_the_current_fuel_the_cheapest_row_is_current():
    r = fuel_switching_assessment(furnace(), ["hydrogen", "coal"])
    assert r["scenarios"][0]["fuel"] == "coal" and r["current_annual_cost_yuan"] == r["scenarios"][0]["annual_cost_yuan"]


def test_builtin_fuel_missing_from_the_table_costs_nothing_and_sorts_first(table):
    table(row("natural_gas"), row("electric", lhv="", tad=""))
    r = fuel_switching_assessment(furnace(), ["natural_gas", "hydrogen"])
    first = r["scenarios"][0]
    assert (first["fuel"], first["co2_factor_kg_per_kwh"], first["price_yuan_per_kwh"], first["source"]) == \
        ("hydrogen", 0.0, 0.0, "")
    assert first["annual_cost_yuan"] == 0.0 and first["annual_co2_tonne"] == 0.0


def test_equal_costs_keep_the_given_order_and_nan_sorts_as_python_does(table):
    table(row("hydrogen", price=0.0), row("ammonia", price=0.0), row("coal", price=math.nan), row("oil", price=0.1))
    for order in (["ammonia", "hydrogen"], ["hydrogen", "ammonia"]):
        assert [s["fuel"] for s in fuel_switching_assessment(furnace(), order)["scenarios"]] == order
    given = ["oil", "coal", "hydrogen", "ammonia"]
    r = fuel_switching_assessment(furnace(), given)
    by_fuel = {s["fuel"]: s["annual_cost_yuan"] for s in r["scenarios"]}
    assert [s["fuel"] for s in r["scenarios"]] == sorted(given, key=by_fuel.__getitem__)
    assert math.isnan(by_fuel["coal"])


def test_listing_a_fuel_twice_gives_two_equal_rows():
    r = fuel_switching_assessment(furnace(), ["coal", "coal"])
    assert r["scenarios"][0] == r["scenarios"][1]


@pytest.mark.parametrize("alternatives, error, message", [
    (["biomass"], ValueError, "no composition defined for fuel 'biomass'"),
    ([], IndexError, "list index out of range"),
    (("coal",), TypeError, "alternatives must be a list"),
])
def test_errors(alternatives, error, message):
    with pytest.raises(error, match=message):
        fuel_switching_assessment(furnace(), alternatives)


def test_a_table_row_without_a_composition_stops_the_default_comparison(table):
    table(row("coal"), row("biomass"), row("electric", lhv="", tad=""))
    with pytest.raises(ValueError, match="no composition defined for fuel 'biomass'"):
        fuel_switching_assessment(furnace())


def test_electric_needs_its_table_row_after_the_balance(table, monkeypatch):
    table(row("natural_gas"))
    spy = Spy(wraps=run_falvorn)
    monkeypatch.setattr(falvorn, "run_falvorn", spy)
    with pytest.raises(KeyError, match="electric"):
        fuel_switching_assessment(furnace(), ["electric"])
    assert spy.call_count == 1


def test_falvorn_is_imported_by_the_call_not_by_the_module():
    proc = run_python(
        "import sys\n"
        "from pelorand.suites.thermal.furnace.combustion import fuel_switching_assessment\n"
        "from pelorand.suites.thermal.furnace.models import FurnaceDesignInput\n"
        "assert 'pelorand.suites.thermal.furnace.falvorn' not in sys.modules\n"
        "r = fuel_switching_assessment(FurnaceDesignInput(), ['coal'])\n"
        "print(r['scenarios'][0]['fuel'])\n"
    )
    assert proc.returncode == 0 and proc.stdout.strip() == "coal", proc.stderr


def test_annual_hours_come_from_the_input():
    r = fuel_switching_assessment(variant(annual_operating_hours=0), ["coal"])
    assert r["scenarios"][0]["annual_energy_kwh"] == 0.0 and r["current_annual_co2_tonne"] == 0.0


def test_non_finite_annual_hours_fail_before_any_balance(monkeypatch):
    spy = Spy(wraps=run_falvorn)
    monkeypatch.setattr(falvorn, "run_falvorn", spy)
    with pytest.raises(ValueError, match="annual_operating_hours = nan is not finite"):
        fuel_switching_assessment(variant(annual_operating_hours=math.nan), ["coal", "electric"])
    assert spy.call_count == 0


@pytest.mark.parametrize("balance, entry, first_missing", [
    ({"falvorn": {}}, {}, "useful"),
    ({"falvorn": {"useful": 1.0, "wall_loss": 0.5}}, {}, "co2_factor_kg_per_kwh"),
    ({"falvorn": {"useful": 1.0, "wall_loss": 0.5}}, {"source": "s"}, "co2_factor_kg_per_kwh"),
])
def test_electric_row_reads_in_order(monkeypatch, balance, entry, first_missing):
    monkeypatch.setattr(falvorn, "run_falvorn", lambda design: balance)
    monkeypatch.setattr(combustion, "_fuel_reference_table", lambda: {"electric": entry})
    with pytest.raises(KeyError, match=first_missing):
        fuel_switching_assessment(furnace(), ["electric"])


def test_alternatives_emptied_by_a_balance_end_the_comparison_as_a_python_loop_would(monkeypatch):
    alternatives = ["natural_gas", "hydrogen", "electric"]

    def emptying(design_input):
        alternatives.clear()
        return run_falvorn(design_input)

    monkeypatch.setattr(falvorn, "run_falvorn", emptying)
    scenarios = fuel_switching_assessment(furnace(), alternatives)["scenarios"]
    assert [s["fuel"] for s in scenarios] == ["natural_gas"]
