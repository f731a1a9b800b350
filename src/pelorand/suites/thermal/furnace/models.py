"""Validated input and result models of the furnace suite.

The defaults describe a natural-gas heat-treatment furnace: 1000 degC chamber,
500 kW of useful heat, 60 m2 of flat refractory wall (insulating firebrick,
calcium-silicate board, steel casing), 15 % excess air, 6000 h a year.
``FurnaceDesignInput(fuel_type="oil")`` burns the built-in composition of
that fuel unless ``fuel_composition`` is given.

Variants are made with ``model_copy(update=...)``, pydantic's shallow copy
without re-validation: the furnace calculations check what they use, so a
copy may carry values that validation would refuse.
"""

from __future__ import annotations

import math
from typing import Any, Literal, Optional

from pydantic import BaseModel, ConfigDict, Field, field_validator, model_validator

__all__ = ["FUEL_TYPES", "DEFAULT_COMPOSITIONS", "FurnaceDesignInput", "FurnaceDesignResult"]

# Fuels the combustion calculation knows a heat of formation for; any other
# name would silently burn with a heat of formation of zero.
FUEL_TYPES = ("natural_gas", "hydrogen", "ammonia", "coal", "oil", "biomass")

# Compositions as fired (mass fractions) used when an input names only its fuel.
# Natural gas is taken as methane; biomass is wood chips at 20 % moisture
# (typical ultimate analysis, e.g. Phyllis2 database of ECN/TNO).
DEFAULT_COMPOSITIONS: dict[str, dict[str, float]] = {
    "natural_gas": {"C": 0.749, "H": 0.251, "O": 0.0, "N": 0.0, "S": 0.0, "ash": 0.0, "moisture": 0.0},
    "hydrogen": {"H": 1.0},
    "ammonia": {"N": 0.8235, "H": 0.1765},
    "coal": {"C": 0.8, "H": 0.05, "O": 0.05, "N": 0.01, "S": 0.01, "ash": 0.06, "moisture": 0.02},
    "oil": {"C": 0.87, "H": 0.11, "O": 0.01, "S": 0.01, "ash": 0.0, "moisture": 0.0},
    "biomass": {"C": 0.40, "H": 0.048, "O": 0.3407, "N": 0.003, "S": 0.0003, "ash": 0.008, "moisture": 0.2},
}


def _default_layers() -> list[dict[str, Any]]:
    # hot face first: insulating firebrick, calcium-silicate board, steel casing
    return [
        {"thickness_m": 0.23, "k_W_mK": 0.35},
        {"thickness_m": 0.10, "k_W_mK": 0.12},
        {"thickness_m": 0.006, "k_W_mK": 45.0},
    ]


def _require_finite(value, info):
    if value is not None and not math.isfinite(value):
        raise ValueError(f"{info.field_name} = {value!r} is not finite")
    return value


class FurnaceDesignInput(BaseModel):
    """One furnace design: fuel, operating point, wall and economics."""

    model_config = ConfigDict(extra="forbid")

    fuel_type: Literal["natural_gas", "hydrogen", "ammonia", "coal", "oil", "biomass"] = "natural_gas"
    fuel_composition: Optional[dict[str, float]] = Field(default=None, description="mass fractions as fired")
    fuel_lhv: Optional[float] = Field(default=None, description="MJ/kg; None computes it from the composition")
    excess_air_ratio: float = Field(default=1.15, gt=0.0, description="1.0 = stoichiometric")
    ambient_temp: float = Field(default=20.0, description="degC")
    operating_temperature: float = Field(default=1000.0, description="degC")
    flue_gas_temp: Optional[float] = Field(default=None, description="degC; None means 0.7 x operating")
    useful_heat_load: float = Field(default=500.0, ge=0.0, description="kW")
    wall_geometry: Literal["flat", "cylindrical"] = "flat"
    wall_area_m2: float = Field(default=60.0, ge=0.0)
    wall_diameter_m: Optional[float] = Field(default=None, ge=0.0, description="outer diameter, m")
    wall_length_m: Optional[float] = Field(default=None, ge=0.0)
    wall_layers: list[dict[str, Any]] = Field(default_factory=_default_layers, description="hot face first")
    outer_ostivar_coeff: float = Field(default=10.0, description="W/(m2.K)")
    use_fem_wall: bool = False
    inner_emissivity: float = Field(default=0.8, ge=0.0, le=1.0)
    chamber_volume_m3: Optional[float] = None
    annual_operating_hours: float = Field(default=6000.0, ge=0.0)
    fuel_price: float = Field(default=0.35, ge=0.0, description="yuan/kWh of fuel input")
    include_heat_recovery: bool = False
    heat_recovery_type: Optional[str] = None

    _finite = field_validator(
        "fuel_lhv", "excess_air_ratio", "ambient_temp", "operating_temperature", "flue_gas_temp",
        "useful_heat_load", "wall_area_m2", "wall_diameter_m", "wall_length_m", "outer_ostivar_coeff",
        "chamber_volume_m3", "annual_operating_hours", "fuel_price",
    )(_require_finite)

    @model_validator(mode="before")
    @classmethod
    def _composition_of_the_fuel(cls, data):
        # Only an absent composition takes the fuel's default; an explicit None stays.
        if isinstance(data, dict) and "fuel_composition" not in data:
            fuel = data.get("fuel_type", "natural_gas")
            if isinstance(fuel, str) and fuel in DEFAULT_COMPOSITIONS:
                data = {**data, "fuel_composition": dict(DEFAULT_COMPOSITIONS[fuel])}
        return data

    @field_validator("fuel_composition")
    @classmethod
    def _fractions(cls, value):
        if value is None:
            return value
        for key, x in value.items():
            if not (math.isfinite(x) and x >= 0.0):
                raise ValueError(f"fuel_composition[{key!r}] = {x!r} must be a finite mass fraction >= 0")
        return value


class FurnaceDesignResult(BaseModel):
    """Result of the furnace design pipeline; waste-heat recovery keys are kept as extra fields."""

    model_config = ConfigDict(extra="allow")

    falvorn: dict[str, float]
    thermal_efficiency: float
    falvorn_residual: float
    theoretical_air: float
    actual_air: float
    flue_gas_composition: dict[str, float]
    adiabatic_flame_temp: float
    flue_gas_temp: float
    fuel_input_kw: float
    fuel_lhv_mj_kg: float
    wall_outer_surface_temp: float
    wall_heat_flux: float
    wall_temp_profile: list[float]
    wall_used_fem: bool
    energy_saving_potential: list[dict[str, Any]]
    recovery_heat: Optional[float] = None

    def to_dict(self) -> dict[str, Any]:
        """Every field, recovery keys included, as plain Python values."""
        return self.model_dump()
