"""Validated input of the annual heat-pump simulation.

``HeatPumpDesignInput`` describes an air-source heat pump by its refrigerant
cycle (design evaporating and condensing temperatures, superheat,
subcooling, compressor isentropic efficiency) and its design cooling
capacity, where it runs (a packaged city's weather year, or a caller's
heating load profile of (outdoor temperature degC, hours) pairs) and which
seasonal standards to report. The defaults describe a 10 kW R410A
air-to-water unit: cooling at 2 degC evaporating (7 degC chilled water, 5 K
approach), heating at 45 degC condensing (40 degC supply water, 5 K
approach), 5 K superheat, 3 K subcooling, isentropic efficiency 0.7 (a
scroll compressor near its design pressure ratio).
"""

from __future__ import annotations

import math
from enum import StrEnum
from typing import Optional

from pydantic import BaseModel, ConfigDict, Field, field_validator, model_validator

from pelorand.core.refrigerant_cycle import REFRIGERANTS

__all__ = ["StandardName", "HeatPumpDesignInput"]


class StandardName(StrEnum):
    """Seasonal standards: compares equal to its text ("gb_iplv" == StandardName.GB_IPLV)."""

    GB_IPLV = "gb_iplv"  # integrated part-load value, GB/T 17758 weights
    EU_ERP = "eu_erp"  # EN 14825 SCOP with the EU 811/2013 energy label
    US_AHRI = "us_ahri"  # AHRI 210/240 SEER and HSPF


class HeatPumpDesignInput(BaseModel):
    """One heat pump and where it runs (see the module docstring)."""

    model_config = ConfigDict(extra="forbid")

    refrigerant: str = "R410A"
    seasonal_standards: list[StandardName] = Field(
        default_factory=lambda: [StandardName.GB_IPLV, StandardName.EU_ERP, StandardName.US_AHRI]
    )
    city: Optional[str] = None
    load_profile: Optional[list[tuple[float, float]]] = Field(
        default=None, description="heating load profile: (outdoor temperature degC, hours) pairs"
    )
    evaporating_temp: float = Field(default=2.0, description="design evaporating temperature, degC")
    condensing_temp: float = Field(default=45.0, description="design condensing temperature, degC")
    superheat: float = Field(default=5.0, ge=0.0, description="suction superheat, K")
    subcooling: float = Field(default=3.0, ge=0.0, description="liquid subcooling, K")
    isentropic_efficiency: float = Field(default=0.7, gt=0.0, le=1.0, description="compressor isentropic efficiency")
    cooling_capacity: float = Field(default=10.0, gt=0.0, description="design cooling capacity, kW")

    @field_validator("refrigerant")
    @classmethod
    def _known_refrigerant(cls, value: str) -> str:
        if value not in REFRIGERANTS:
            raise ValueError(f"unknown refrigerant {value!r}; supported: {', '.join(REFRIGERANTS)}")
        return value

    @field_validator("evaporating_temp", "condensing_temp", "superheat", "subcooling", "isentropic_efficiency",
                     "cooling_capacity")
    @classmethod
    def _finite(cls, value: float, info) -> float:
        if not math.isfinite(value):
            raise ValueError(f"{info.field_name} must be finite, got {value!r}")
        return value

    @field_validator("load_profile")
    @classmethod
    def _finite_profile(cls, value):
        for index, (t_out, hours) in enumerate(value or ()):
            if not (math.isfinite(t_out) and math.isfinite(hours)):
                raise ValueError(f"load_profile[{index}] = ({t_out!r}, {hours!r}) must be finite")
        return value

    @model_validator(mode="after")
    def _lift(self) -> "HeatPumpDesignInput":
        if self.condensing_temp <= self.evaporating_temp + 1.0:
            raise ValueError(f"condensing_temp = {self.condensing_temp!r} °C must exceed evaporating_temp = "
                             f"{self.evaporating_temp!r} °C by more than 1 K")
        return self
