"""Every figure of the building calculations, on the compiled services and on
the plain-Python reference services, for each packaged city with fixed and
demand-controlled ventilation."""

import math

import pytest

from fakes.oracle import all_reference_services, reference_envelope_solved_exactly
from fakes.schedules import LAB, user_schedules
from pelorand.core.weather_data import CITIES
from pelorand.suites.thermal.building_hvac.design import hvac_design
from pelorand.suites.thermal.building_hvac.energy import run_energy_hourly
from pelorand.suites.thermal.building_hvac.loads import BuildingLoads, run_loads
from pelorand.suites.thermal.building_hvac.models import BuildingHVACInput, MaterialLayer
from pelorand.suites.thermal.building_hvac.pentraw import system_annual_energy
from pelorand.suites.thermal.heatpump.annual import annual_simulation
from pelorand.suites.thermal.heatpump.models import HeatPumpDesignInput


def _figures(city, **fields):
    building = BuildingHVACInput(city=city, **fields)
    out = {"loads": run_loads(building), "design": hvac_design(building).model_dump()}
    for dcv in (False, True):
        hourly = BuildingLoads(building).run_hourly(dcv=dcv)
        out[f"hourly, dcv={dcv}"] = hourly
        out[f"hourly energy, dcv={dcv}"] = run_energy_hourly(building, hourly)
        for system in ("vav", "doas"):
            variant = building.model_copy(update={"system_type": system})
            out[f"{system} components, dcv={dcv}"] = system_annual_energy(variant, hourly, 12345.0)
    out["heat pump"] = annual_simulation(HeatPumpDesignInput(city=city))
    return out


def _leaves(value, path=""):
    if isinstance(value, dict):
        for key, item in value.items():
            yield from _leaves(item, f"{path}/{key}")
    elif isinstance(value, (list, tuple)):
        yield path, len(value)
        for i, item in enumerate(value):
            yield from _leaves(item, f"{path}[{i}]")
    else:
        yield path, value


def _assert_same_figures(ours, today):
    ours, today = list(_leaves(ours)), list(_leaves(today))
    assert [path for path, _ in ours] == [path for path, _ in today]
    for (path, new), (_, old) in zip(ours, today):
        if isinstance(old, float) and not isinstance(old, bool):
            assert type(new) is type(old) and math.isfinite(old), path
            assert abs(new - old) <= 1e-12 * abs(old) + 1e-9, (path, new, old)
        else:
            assert new == old and type(new) is type(old), path


@pytest.mark.parametrize("city", list(CITIES))
def test_figures_unchanged(city):
    ours = _figures(city)
    with all_reference_services():
        today = _figures(city)
    _assert_same_figures(ours, today)


@pytest.mark.parametrize("layer, position", [
    (MaterialLayer(material="foil", thickness_m=1e-20, k_w_mk=0.87, rho_kg_m3=1600.0, cp_j_kgk=1050.0), 1),
    (MaterialLayer(material="ideal conductor", thickness_m=0.05, k_w_mk=1e16, rho_kg_m3=20.0, cp_j_kgk=1380.0), 1),
    (MaterialLayer(material="foil", thickness_m=1e-19, k_w_mk=1.0, rho_kg_m3=1000.0, cp_j_kgk=1000.0), 4),
], ids=["1e-20 m", "1e16 W/(m K)", "1e-19 m innermost"])
def test_loads_of_walls_with_a_layer_swamping_its_neighbours(layer, position):
    # The reference services' own envelope step is unusable on these walls
    # (an amplifying operator, or none): it is compared with its system
    # solved exactly.
    office = BuildingHVACInput(city="beijing")
    walls = [w.model_copy(update={"layers": w.layers[:position] + [layer] + w.layers[position:]}) for w in office.walls]
    building = office.model_copy(update={"walls": walls})

    def figures():
        return {"design": run_loads(building), "hourly": BuildingLoads(building).run_hourly()}

    ours = figures()
    with all_reference_services(), reference_envelope_solved_exactly():
        today = figures()
    _assert_same_figures(ours, today)


@pytest.mark.parametrize("lab", [LAB, (tuple(LAB[0]), tuple(LAB[1]), 25.0)], ids=["lists", "tuples"])
def test_figures_unchanged_with_a_template_of_the_users_own(lab):
    with user_schedules(lab=lab):
        ours = _figures("beijing", schedule_template="lab")
        with all_reference_services():
            today = _figures("beijing", schedule_template="lab")
    _assert_same_figures(ours, today)
