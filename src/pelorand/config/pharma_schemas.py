"""Validated models of the freeze-drying suite: recipe, process input, primary-drying result.

Units are SI throughout, with temperatures in °C, with three exceptions kept for
the convenience of recipe and cycle writers: freezing-recipe rates in °C/min and
hold durations in minutes, and the times of the shelf-temperature and
chamber-pressure profiles in minutes. ``dt_max`` is in seconds and the result's
``time`` axis in seconds. Temperatures must lie above absolute zero, which the
freeze-drying models take as -273.16 °C.

Profiles are lists of (time, value) points, piecewise linear between points and
held at the last value after the last point: [(0.0, -40.0), (30.0, -25.0)]
ramps the shelf from -40 °C to -25 °C in 30 min and holds it there; the
design-space scans write (0.0, T), (3000.0, T), (3001.0, 20.0), which holds the
scanned temperature T for 50 h.

``LyophilizationInput()`` with no arguments is a typical 5 % w/w sucrose
formulation, 3 mL filled in 10 mL (10R) tubing vials, 1000 vials in a small
laboratory dryer; the defaults and their sources are listed in the field
descriptions (``LyophilizationInput.model_fields[name].description``).

Every model validates on assignment and round-trips losslessly through
``model_dump(mode="json")`` and ``model_validate`` (and through
``model_dump_json``), infinities and NaN included: an infinite limit means "no
limit" (``condenser_capacity=inf``, ``duct_diameter=inf``), and result series
may hold NaN. ``model_copy(deep=True)`` shares nothing changeable with the
original.
"""

from __future__ import annotations

import math
from typing import Annotated, Any, Literal, Optional

import numpy as np
from pydantic import (
    AfterValidator,
    BaseModel,
    BeforeValidator,
    ConfigDict,
    Field,
    PlainSerializer,
    model_validator,
)

__all__ = ["FreezeRecipe", "LyophilizationInput", "LyophilizationResult"]

_CONFIG = ConfigDict(extra="forbid", validate_assignment=True, ser_json_inf_nan="constants")


def _finite(value: float) -> float:
    if not math.isfinite(value):
        raise ValueError(f"must be finite; got {value!r}")
    return value


def _not_nan(value: float) -> float:
    if math.isnan(value):
        raise ValueError("must not be NaN")
    return value


# The freeze-drying models take absolute zero as -273.16 °C (kelvin = °C + 273.16).
_KELVIN_OFFSET = 273.16


def _above_absolute_zero(value: float) -> float:
    if value + _KELVIN_OFFSET <= 0.0:
        raise ValueError(f"must be above -273.16 °C (absolute zero); got {value!r} °C")
    return value


Finite = Annotated[float, AfterValidator(_finite)]
# A temperature in °C: finite and above absolute zero.
Temperature = Annotated[float, AfterValidator(_finite), AfterValidator(_above_absolute_zero)]
Positive = Annotated[float, Field(gt=0.0), AfterValidator(_finite)]
NonNegative = Annotated[float, Field(ge=0.0), AfterValidator(_finite)]
Fraction = Annotated[float, Field(gt=0.0, lt=1.0)]
# A limit that may be switched off with +inf.
Limit = Annotated[float, Field(gt=0.0)]
Profile = Annotated[list[tuple[Finite, Finite]], Field(min_length=1)]
TemperatureProfile = Annotated[list[tuple[Finite, Temperature]], Field(min_length=1)]


def _profile_times_ascending(name: str, profile: list[tuple[float, float]]) -> None:
    times = [t for t, _ in profile]
    if any(b < a for a, b in zip(times, times[1:])):
        raise ValueError(f"{name} times must be non-decreasing; got {times}")


# ----------------------------------------------------------------- recipe


class FreezeRecipe(BaseModel):
    """Freezing segment of a cycle: cool, nucleate, optionally anneal, cool to final, hold.

    Rates in °C/min (> 0), durations in minutes, temperatures in °C. ``None``
    means: no cooling rate (readers decide), no anneal
    (``anneal_temperature_C``), nucleation at the freezing point minus
    ``supercooling_delta_C`` (``nucleation_temperature_C``), a freezing point
    from the solids content (``freeze_point_C``), a default final temperature
    (``final_temperature_C``). The default recipe cools at 1 °C/min, nucleates
    10 K below the freezing point (typical spontaneous nucleation in vials) and
    holds 60 min at the final temperature.
    """

    model_config = _CONFIG

    cool_rate_C_per_min: Optional[Positive] = 1.0
    anneal_rate_C_per_min: Positive = 1.0
    anneal_temperature_C: Optional[Temperature] = None
    anneal_hold_min: Optional[NonNegative] = None
    nucleation_temperature_C: Optional[Temperature] = None
    supercooling_delta_C: Optional[Positive] = 10.0
    freeze_point_C: Optional[Temperature] = None
    final_temperature_C: Optional[Temperature] = None
    hold_min: NonNegative = 60.0
    nucleation_method: str = "spontaneous"

    @model_validator(mode="after")
    def _consistent(self) -> "FreezeRecipe":
        if self.anneal_temperature_C is not None and self.anneal_hold_min is None:
            raise ValueError("anneal_hold_min is required when anneal_temperature_C is set")
        if self.nucleation_temperature_C is None and self.supercooling_delta_C is None:
            raise ValueError("supercooling_delta_C is required when nucleation_temperature_C is None")
        return self


# ------------------------------------------------------------------ input

# 10 mL (10R) tubing vial: outer diameter 24.0 mm, wall 1.0 mm (ISO 8362-1).
_VIAL_OUTER_RADIUS = 0.012
_VIAL_INNER_RADIUS = 0.011
_VIAL_AREA = math.pi * _VIAL_OUTER_RADIUS**2
_PRODUCT_AREA = math.pi * _VIAL_INNER_RADIUS**2
_FILL_VOLUME = 3.0e-6
# 5 % w/w sucrose: solution density 1017.8 kg/m³ at 20 °C (CRC Handbook,
# concentrative properties of aqueous solutions), so 50.9 kg solids per m³.
_SOLIDS_KG_M3 = 0.05 * 1017.8
# Sucrose: density 1587 kg/m³, heat capacity 425.5 J/(mol·K) / 0.34230 kg/mol
# (CRC Handbook). The cake's porosity is the volume the ice leaves behind.
_SUCROSE_DENSITY = 1587.0
_SUCROSE_CP = 1243.0
_CAKE_POROSITY = round(1.0 - _SOLIDS_KG_M3 / _SUCROSE_DENSITY, 3)
# Heat of desorption of bound water, about the latent heat of vaporisation
# plus the net isosteric heat of sorption (Basu, Shivhare & Mujumdar, Drying
# Technol. 24, 917, 2006): 2.7e6 J/kg, per m³ of cake holding 50.9 kg solids.
_DESORPTION_HEAT = 2.7e6
# GAB isotherm typical of freeze-dried amorphous sugars (monolayer 0.04-0.07
# kg/kg, C 2-20, K 0.8-1.0: Timmermann, Chirife & Iglesias, J. Food Eng. 48,
# 19, 2001).
_SUCROSE_GAB = {"m0": 0.05, "C": 10.0, "K": 0.9}


def _desc(text: str):
    return Field(description=text)


class LyophilizationInput(BaseModel):
    """Process input of a freeze-drying cycle: formulation, vial, dryer and cycle settings."""

    model_config = _CONFIG

    formulation_name: Any = Field("5 % w/w sucrose", description="label copied into scan metadata")

    # Cycle
    shelf_temperature_profile: TemperatureProfile = Field(
        default_factory=lambda: [(0.0, -40.0), (30.0, -25.0)],
        description="(time min, shelf °C) points; default: -40 °C ramped to -25 °C at 0.5 °C/min, then held "
        "(a conservative primary drying for a collapse temperature of -32 °C)",
    )
    chamber_pressure_profile: Profile = Field(
        default_factory=lambda: [(0.0, 10.0)], description="(time min, chamber Pa) points; default 10 Pa (75 mTorr)"
    )
    n_nodes: int = Field(20, ge=3, description="node count of the primary-drying solver")
    dt_max: Positive = Field(60.0, description="largest primary-drying time step, s")

    # Formulation and vial
    solids_concentration_kg_m3: Positive = Field(
        _SOLIDS_KG_M3, description="kg solids per m³ of solution (5 % w/w sucrose: 50.9, CRC Handbook density)"
    )
    vial_area: Positive = Field(_VIAL_AREA, description="outer bottom area of the vial, m² (10R tubing: 24.0 mm OD)")
    product_area: Positive = Field(
        _PRODUCT_AREA, description="inner cross-section of the vial, m² (10R tubing: 22.0 mm ID)"
    )
    fill_volume: Positive = Field(_FILL_VOLUME, description="fill volume per vial, m³ (3 mL)")
    fill_height: Optional[Positive] = Field(
        _FILL_VOLUME / _PRODUCT_AREA, description="product height, m; None: fill_volume / product_area"
    )
    n_vials: int = Field(1000, gt=0, description="vials in the batch")
    collapse_temperature: Temperature = Field(
        -32.0, description="collapse temperature, °C (sucrose, freeze-dry microscopy: Tang & Pikal 2004)"
    )
    meltback_temperature: Annotated[float, AfterValidator(_not_nan), AfterValidator(_above_absolute_zero)] = Field(
        -0.3,
        description="highest frozen-product temperature at the vial bottom, °C; default: the equilibrium freezing "
        "point of 5 % w/w sucrose (no ice can persist above it); +inf switches the check off",
    )
    crystallizing_excipient: bool = Field(False, description="the bulking agent crystallises (e.g. mannitol)")
    freeze_recipe: Optional[FreezeRecipe] = Field(default_factory=FreezeRecipe, description="freezing recipe")

    # Heat transfer
    h_shelf: Positive = Field(
        40.0,
        description="shelf-side heat-transfer coefficient, W/(m²·K); in series with the vial's Kv(P) it gives "
        "14 W/(m²·K) at 13 Pa, within the 14-18 W/(m²·K) measured for tubing vials (Pikal, Roy & Shah, "
        "J. Pharm. Sci. 73, 1224, 1984)",
    )
    h_top: NonNegative = Field(
        3.0, description="top-surface coefficient, W/(m²·K): grey-body radiation 4·εσT³ at -20 °C, ε = 0.9"
    )
    kv_coefficients: Optional[tuple[NonNegative, NonNegative, NonNegative]] = Field(
        None,
        description="(KC W/(m²·K), KP W/(m²·K·Pa), KD 1/Pa) for Kv = KC + KP·P/(1 + KD·P); None: Kv(P) from "
        "pelorand.core.dobrek in series with h_shelf",
    )

    # Dried layer and primary-drying resistance
    dried_layer_pore_radius: Positive = Field(2.0e-5, description="pore radius of the dried cake, m")
    dried_layer_porosity: Fraction = Field(
        _CAKE_POROSITY, description="void fraction of the dried cake: 1 - solids / sucrose density"
    )
    dried_layer_tortuosity: Annotated[float, Field(ge=1.0), AfterValidator(_finite)] = Field(
        2.0, description="tortuosity of the dried cake"
    )
    product_resistance: Optional[tuple[Positive, NonNegative, NonNegative]] = Field(
        None,
        description="(R0 m/s, A1 1/s, A2 1/m) for Rp = R0 + A1·L/(1 + A2·L), L the dried thickness in m; None: "
        "from the pore radius through pelorand.core.porous_media",
    )
    dried_layer_thermal_conductivity: Positive = Field(
        0.03, description="W/(m·K), within the 0.02-0.05 W/(m·K) of freeze-dried layers at drying pressures"
    )
    dried_layer_solid_density: Positive = Field(_SUCROSE_DENSITY, description="kg/m³ (sucrose, CRC Handbook)")
    dried_layer_specific_heat: Positive = Field(_SUCROSE_CP, description="J/(kg·K) (sucrose, CRC Handbook)")

    # Equipment
    condenser_capacity: Limit = Field(
        5.0e-5,
        description="largest condensing rate of the dryer for the batch, kg/s (0.18 kg/h, the low end of "
        "laboratory dryers); +inf: no limit",
    )
    duct_diameter: Limit = Field(
        0.05, description="diameter of the chamber-to-condenser duct, m, for the choked-flow limit; +inf: no limit"
    )

    # Secondary drying
    effective_diffusivity: NonNegative = Field(
        1.0e-10,
        description="bound-water diffusivity in the cake, m²/s; small: bound water leaves by desorption into the "
        "pores, so secondary drying does not depend on cake height, as observed for amorphous cakes (Pikal et al., "
        "Int. J. Pharm. 60, 203, 1990)",
    )
    desorption_A: NonNegative = Field(
        0.7747, description="pre-exponential factor of the desorption rate, 1/s (1.0e-4 1/s at 25 °C)"
    )
    desorption_Ea: NonNegative = Field(
        22200.0, description="activation energy of desorption, J/mol (rate doubles from 25 to 50 °C)"
    )
    desorption_enthalpy: Finite = Field(
        -_DESORPTION_HEAT * _SOLIDS_KG_M3,
        description="heat per m³ of dried cake per kg/kg of moisture desorbed, J/m³; negative: desorption "
        "absorbs heat (2.7e6 J/kg water × 50.9 kg solids/m³)",
    )
    initial_bound_water: NonNegative = Field(0.06, description="kg water / kg solids at the end of primary drying")
    target_residual_moisture: NonNegative = Field(0.01, description="kg water / kg solids (1 %)")
    endpoint_mode: Literal["moisture", "water_activity"] = "moisture"
    sorption_model: Literal["bet", "gab", "oswin"] = "gab"
    sorption_params: dict[str, Finite] = Field(
        default_factory=lambda: dict(_SUCROSE_GAB),
        description="isotherm parameters (see pelorand.core.phase_equilibrium): typical amorphous sugar GAB",
    )
    target_water_activity: Fraction = 0.1

    @model_validator(mode="after")
    def _profiles(self) -> "LyophilizationInput":
        _profile_times_ascending("shelf_temperature_profile", self.shelf_temperature_profile)
        _profile_times_ascending("chamber_pressure_profile", self.chamber_pressure_profile)
        if any(p <= 0.0 for _, p in self.chamber_pressure_profile):
            raise ValueError("chamber_pressure_profile pressures must be > 0 Pa")
        return self


# ----------------------------------------------------------------- result


def _as_series(value: Any) -> np.ndarray:
    array = np.array(value, dtype=np.float64)  # always a copy: the record owns its series
    if array.ndim != 1:
        raise ValueError(f"a series must be one-dimensional; got shape {array.shape}")
    return array


Series = Annotated[
    np.ndarray,
    BeforeValidator(_as_series),
    PlainSerializer(lambda a: [float(x) for x in a], return_type=list[float]),
]

_SERIES = ("time", "X_front", "chamber_pressure_actual", "T_front", "T_bottom", "sublimation_rate")


class LyophilizationResult(BaseModel):
    """Result of a primary-drying run: one value per entry of ``time`` in every series.

    ``time`` s (non-empty, non-decreasing); ``X_front`` dried-layer thickness, m;
    ``chamber_pressure_actual`` Pa; ``T_front`` sublimation-front and
    ``T_bottom`` vial-bottom temperature, °C; ``sublimation_rate`` kg/(m²·s) per
    product area; ``primary_drying_end_time`` s; ``metadata`` free-form (the
    primary-drying model puts its settings and the "primary_safety_summary"
    there).
    """

    model_config = ConfigDict(
        extra="forbid", validate_assignment=True, ser_json_inf_nan="constants", arbitrary_types_allowed=True
    )

    time: Series
    X_front: Series
    chamber_pressure_actual: Series
    T_front: Series
    T_bottom: Series
    sublimation_rate: Series
    primary_drying_end_time: float
    metadata: dict[str, Any] = Field(default_factory=dict)

    @model_validator(mode="after")
    def _aligned(self) -> "LyophilizationResult":
        n = len(self.time)
        if n == 0:
            raise ValueError("time must not be empty")
        if np.any(np.diff(self.time) < 0.0):
            raise ValueError("time must be non-decreasing")
        for name in _SERIES[1:]:
            if len(getattr(self, name)) != n:
                raise ValueError(f"{name} has {len(getattr(self, name))} values; time has {n}")
        return self

    def __eq__(self, other: object) -> bool:
        # Series compare element by element (NaN equal to NaN), the rest as values.
        if type(other) is not type(self):
            return NotImplemented
        return all(np.array_equal(getattr(self, n), getattr(other, n), equal_nan=True) for n in _SERIES) and (
            self.model_dump(mode="json", include={"primary_drying_end_time", "metadata"}).__repr__()
            == other.model_dump(mode="json", include={"primary_drying_end_time", "metadata"}).__repr__()
        )

    __hash__ = None
