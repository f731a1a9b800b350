import pydantic
import pytest

from pelorand.core.building_envelope import R_SE, R_SI, Construction, Layer
from pelorand.core.weather_data import CITIES
from pelorand.suites.thermal.building_hvac.models import (
    BUILDING_TO_VENTILATION_CATEGORY,
    BuildingHVACInput,
    BuildingHVACResult,
    MaterialLayer,
    Window,
)


@pytest.mark.parametrize("city", sorted(CITIES))
def test_typical_office_builds_for_every_city(city):
    design = BuildingHVACInput(city=city)
    assert design.floor_area_m2 > 0 and design.walls and design.windows
    assert all(0.1 < w.u_value() < 1.0 for w in design.walls)
    assert BUILDING_TO_VENTILATION_CATEGORY[design.building_type] == "office"


def test_u_value_matches_the_envelope_construction():
    wall = BuildingHVACInput().walls[0]
    core = Construction(name=wall.name, layers=[Layer(l.thickness_m, l.k_w_mk, l.rho_kg_m3, l.cp_j_kgk) for l in wall.layers])
    assert wall.u_value() == core.u_value()
    assert wall.u_value() < 1.0 / (R_SI + R_SE)


def test_u_value_follows_layers_replaced_by_model_copy():
    design = BuildingHVACInput()
    wall = design.walls[0]
    before = wall.u_value()
    scaled = wall.model_copy(update={"layers": [l.model_copy(update={"k_w_mk": l.k_w_mk * 100.0}) for l in wall.layers]})
    assert scaled.u_value() > before
    assert scaled.u_value() < 1.0 / (R_SI + R_SE)  # bounded by the surface films
    assert wall.u_value() == before  # the original is untouched


def test_model_copy_is_shallow_and_does_not_validate():
    design = BuildingHVACInput()
    variant = design.model_copy(update={"system_cop": -1.0, "windows": []})
    assert variant.system_cop == -1.0 and variant.windows == []
    assert variant.walls is design.walls and design.windows
    win = design.windows[0].model_copy(update={"shgc": 5.0})
    assert win.shgc == 5.0


@pytest.mark.parametrize(
    "build, field",
    [
        (lambda: BuildingHVACInput(floor_area_m2=-10.0), "floor_area_m2"),
        (lambda: BuildingHVACInput(floor_area_m2=float("inf")), "floor_area_m2"),
        (lambda: BuildingHVACInput(occupancy_density=-0.1), "occupancy_density"),
        (lambda: BuildingHVACInput(fresh_air_unit="per_hour"), "fresh_air_unit"),
        (lambda: BuildingHVACInput(system_cop=0.0), "system_cop"),
        (lambda: BuildingHVACInput(city=" "), "city"),
        (lambda: BuildingHVACInput(floor_area=100.0), "floor_area"),
        (lambda: Window(area=-1.0), "area"),
        (lambda: Window(area=1.0, shgc=1.5), "shgc"),
        (lambda: Window(area=1.0, orientation="up"), "orientation"),
        (lambda: MaterialLayer(thickness_m=0.0, k_w_mk=1.0, rho_kg_m3=1.0, cp_j_kgk=1.0), "thickness_m"),
        (lambda: BuildingHVACInput(walls=[{"name": "w", "layers": [], "area": 10.0}]), "layers"),
    ],
)
def test_nonsense_is_rejected_naming_the_field(build, field):
    with pytest.raises(pydantic.ValidationError, match=field):
        build()


def test_window_orientation_forms():
    assert Window(area=1.0, orientation="se").orientation == "SE"
    assert Window(area=1.0, orientation=135).orientation == 135.0


def test_result_is_permissive():
    result = BuildingHVACResult(
        peak_cooling_load_kw=-1.0, peak_heating_load_kw=2.0, hourly_cooling_load=[0.0] * 24, hourly_heating_load=[1.0] * 24,
        load_breakdown={"envelope": 1.0}, annual_cooling_energy_kwh=0.0, annual_heating_energy_kwh=1.0,
        annual_total_energy_kwh=1.0, eui_kwh_m2=0.001, recommended_chiller_capacity_kw=-1.15,
        recommended_boiler_capacity_kw=2.3, glessin_psi_values=None, compliance={}, compliance_meta={},
    )
    assert result.recommended_chiller_capacity_kw == -1.15
    assert result.to_dict()["glessin_psi_values"] is None
