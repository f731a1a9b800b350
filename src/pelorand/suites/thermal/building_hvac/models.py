"""Validated input and result models of the building HVAC suite.

The defaults describe a typical four-storey office of 1000 m2 (25 m x 10 m
footprint, 3.5 m storeys, 35 % glazing), so ``BuildingHVACInput(city="harbin")``
is a complete design.  Construction layers are listed from the outside to
the inside.  Variants are made with ``model_copy(update=...)``, which is
pydantic's own shallow copy without re-validation.
"""

from __future__ import annotations

import math
from typing import Any, Optional, Union

from pydantic import BaseModel, ConfigDict, Field, field_validator

from pelorand.core.building_envelope import u_value_of_layers

__all__ = [
    "BUILDING_TO_VENTILATION_CATEGORY",
    "MaterialLayer",
    "WallConstruction",
    "RoofConstruction",
    "FloorConstruction",
    "Window",
    "ThermalBridge",
    "BuildingHVACInput",
    "BuildingHVACResult",
]

BUILDING_TO_VENTILATION_CATEGORY: dict[str, str] = {
    "office": "office",
    "retail": "retail",
    "school": "classroom",
    "hotel": "hotel_bedroom",
    "residential": "residential",
    "restaurant": "restaurant_dining",
    "library": "library",
    "museum": "museum",
    "warehouse": "warehouse",
}

ORIENTATIONS = ("N", "NE", "E", "SE", "S", "SW", "W", "NW")

_INPUT_CONFIG = ConfigDict(extra="forbid")


def _require_finite(value: float, info) -> float:
    if not math.isfinite(value):
        raise ValueError(f"{info.field_name} must be finite, got {value!r}")
    return value


class MaterialLayer(BaseModel):
    """One homogeneous layer of a construction."""

    model_config = _INPUT_CONFIG

    material: str = ""
    thickness_m: float = Field(gt=0.0, description="m")
    k_w_mk: float = Field(gt=0.0, description="W/(m.K)")
    rho_kg_m3: float = Field(gt=0.0, description="kg/m3")
    cp_j_kgk: float = Field(gt=0.0, description="J/(kg.K)")

    _finite = field_validator("thickness_m", "k_w_mk", "rho_kg_m3", "cp_j_kgk")(_require_finite)


class _Construction(BaseModel):
    model_config = _INPUT_CONFIG

    name: str
    layers: list[MaterialLayer] = Field(min_length=1)
    area: float = Field(ge=0.0, description="m2")

    _finite = field_validator("area")(_require_finite)

    def u_value(self) -> float:
        """U-value in W/(m2.K) of the current layers, inside and outside surface films included."""
        return u_value_of_layers(self.layers)


class WallConstruction(_Construction):
    orientation: Optional[str] = None


class RoofConstruction(_Construction):
    pass


class FloorConstruction(_Construction):
    pass


def _orientation(value: Union[str, float]) -> Union[str, float]:
    if isinstance(value, str):
        key = value.strip().upper()
        if key not in ORIENTATIONS:
            raise ValueError(f"orientation must be one of {', '.join(ORIENTATIONS)} or an azimuth in degrees, got {value!r}")
        return key
    value = float(value)
    if not (math.isfinite(value) and 0.0 <= value < 360.0):
        raise ValueError(f"orientation azimuth must lie in [0, 360) degrees from north, got {value!r}")
    return value


class Window(BaseModel):
    """A glazed element: ``orientation`` is a compass point or an azimuth (degrees clockwise from north)."""

    model_config = _INPUT_CONFIG

    name: str = ""
    area: float = Field(ge=0.0, description="m2")
    u_value: float = Field(default=2.2, gt=0.0, description="W/(m2.K)")
    shgc: float = Field(default=0.4, ge=0.0, le=1.0)
    orientation: Union[str, float] = "S"
    tilt_deg: float = Field(default=90.0, ge=0.0, le=180.0)

    _finite = field_validator("area", "u_value")(_require_finite)
    _orientation = field_validator("orientation")(lambda cls, v: _orientation(v))


class ThermalBridge(BaseModel):
    """A linear thermal bridge; geometry and materials are free-form for the 2-D backend."""

    model_config = _INPUT_CONFIG

    type: str
    length_m: float = Field(default=1.0, ge=0.0)
    geometry_params: dict[str, Any] = Field(default_factory=dict)
    materials: dict[str, Any] = Field(default_factory=dict)


# typical layers, outside to inside
def _render() -> MaterialLayer:
    return MaterialLayer(material="cement render", thickness_m=0.02, k_w_mk=0.93, rho_kg_m3=1800.0, cp_j_kgk=1050.0)


def _default_wall_layers() -> list[MaterialLayer]:
    return [
        _render(),
        MaterialLayer(material="EPS insulation", thickness_m=0.06, k_w_mk=0.039, rho_kg_m3=20.0, cp_j_kgk=1380.0),
        MaterialLayer(material="aerated concrete block", thickness_m=0.2, k_w_mk=0.22, rho_kg_m3=600.0, cp_j_kgk=1050.0),
        MaterialLayer(material="gypsum plaster", thickness_m=0.015, k_w_mk=0.4, rho_kg_m3=1000.0, cp_j_kgk=1000.0),
    ]


def _concrete(thickness: float) -> MaterialLayer:
    return MaterialLayer(material="reinforced concrete", thickness_m=thickness, k_w_mk=1.74, rho_kg_m3=2500.0, cp_j_kgk=920.0)


def _xps(thickness: float) -> MaterialLayer:
    return MaterialLayer(material="XPS insulation", thickness_m=thickness, k_w_mk=0.030, rho_kg_m3=35.0, cp_j_kgk=1380.0)


def _default_walls() -> list[WallConstruction]:
    # 35 % of the 14 m high facade is glazed
    opaque = {"S": 227.5, "N": 227.5, "E": 91.0, "W": 91.0}
    return [WallConstruction(name=f"wall_{o.lower()}", layers=_default_wall_layers(), area=a, orientation=o) for o, a in opaque.items()]


def _default_windows() -> list[Window]:
    glazed = {"S": 122.5, "N": 122.5, "E": 49.0, "W": 49.0}
    return [Window(name=f"window_{o.lower()}", area=a, orientation=o) for o, a in glazed.items()]


def _default_roof() -> RoofConstruction:
    return RoofConstruction(name="roof", layers=[_concrete(0.04), _xps(0.08), _concrete(0.12)], area=250.0)


def _default_floor() -> FloorConstruction:
    return FloorConstruction(name="ground_floor", layers=[_concrete(0.12), _xps(0.04), _concrete(0.04)], area=250.0)


class BuildingHVACInput(BaseModel):
    """Building design input.  Every field has a typical-office default."""

    model_config = _INPUT_CONFIG

    city: str = "beijing"
    climate_scenario: str = "baseline"
    building_type: str = "office"
    floor_area_m2: float = Field(default=1000.0, gt=0.0)
    walls: list[WallConstruction] = Field(default_factory=_default_walls)
    windows: list[Window] = Field(default_factory=_default_windows)
    roof: RoofConstruction = Field(default_factory=_default_roof)
    floor: FloorConstruction = Field(default_factory=_default_floor)
    occupancy_density: float = Field(default=0.1, ge=0.0, description="people per m2")
    occupancy_category: str = ""
    lighting_power_density: float = Field(default=9.0, ge=0.0, description="W/m2")
    equipment_power_density: float = Field(default=15.0, ge=0.0, description="W/m2")
    schedule_template: str = "office"
    ventilation_standard: str = Field(
        default="ashrae_62_1",
        description="'ashrae_62_1': the loads' outdoor air is the ASHRAE 62.1 breathing-zone rate of the "
        "occupancy category, whatever fresh_air_rate and fresh_air_unit hold; any other value: the user rate "
        "fresh_air_rate in fresh_air_unit",
    )
    fresh_air_unit: str = Field(
        default="per_person",
        description="'per_person' or 'per_area', the unit of fresh_air_rate; used by the loads only when "
        "ventilation_standard is not 'ashrae_62_1' (the DOAS fan is always sized on it)",
    )
    fresh_air_rate: float = Field(
        default=30.0,
        ge=0.0,
        description="m3/h per person or per m2 (fresh_air_unit); used by the loads only when "
        "ventilation_standard is not 'ashrae_62_1' (the DOAS fan is always sized on it)",
    )
    dcv_enabled: bool = False
    comfort_check: bool = False
    comfort_air_speed: float = Field(default=0.1, ge=0.0, description="m/s")
    comfort_met: float = Field(default=1.2, gt=0.0)
    comfort_clo: float = Field(default=0.7, ge=0.0)
    system_type: str = "vav"
    system_cop: float = Field(default=3.5, gt=0.0)
    standards: list[str] = Field(default_factory=lambda: ["gb50189", "ashrae_901"])
    glessins: Optional[list[ThermalBridge]] = None
    use_fem_glessin: bool = False

    _finite = field_validator(
        "floor_area_m2",
        "occupancy_density",
        "lighting_power_density",
        "equipment_power_density",
        "fresh_air_rate",
        "comfort_air_speed",
        "comfort_met",
        "comfort_clo",
        "system_cop",
    )(_require_finite)

    @field_validator("fresh_air_unit")
    @classmethod
    def _known_unit(cls, value: str) -> str:
        if value not in ("per_person", "per_area"):
            raise ValueError(f"fresh_air_unit must be 'per_person' or 'per_area', got {value!r}")
        return value

    @field_validator("city", "building_type", "schedule_template", "system_type")
    @classmethod
    def _not_blank(cls, value: str, info) -> str:
        if not value.strip():
            raise ValueError(f"{info.field_name} must not be empty")
        return value


class BuildingHVACResult(BaseModel):
    """Result of the building design pipeline.  Capacities may be negative; nothing is clipped."""

    peak_cooling_load_kw: float
    peak_heating_load_kw: float
    hourly_cooling_load: list[float]
    hourly_heating_load: list[float]
    load_breakdown: dict[str, float]
    annual_cooling_energy_kwh: float
    annual_heating_energy_kwh: float
    annual_total_energy_kwh: float
    eui_kwh_m2: float
    recommended_chiller_capacity_kw: float
    recommended_boiler_capacity_kw: float
    glessin_psi_values: Optional[dict[str, float]] = None
    compliance: dict[str, dict[str, Any]] = Field(default_factory=dict)
    compliance_meta: dict[str, dict[str, Any]] = Field(default_factory=dict)

    def to_dict(self) -> dict[str, Any]:
        return self.model_dump()
