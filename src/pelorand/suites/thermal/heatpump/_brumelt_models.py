"""Input and result models of the borefield sizing module.

The compiled module ``pelorand.suites.thermal.heatpump.brumelt`` builds the
two models while it is imported, once its engineering table has been read
(the input defaults come from it), and exposes them under its own name: both
classes report ``brumelt`` as their module, so they pickle and print as
``brumelt.GroundSourceInput`` and ``brumelt.GroundSourceResult``.  Nothing
here is meant to be imported by callers.
"""

from typing import Optional

from pydantic import BaseModel, ConfigDict, Field, field_validator

# Input fields whose defaults come from the engineering table, with the
# table's key, in field order (the first missing key is the one reported).
TABLE_DEFAULTS = (
    ("ground_k_w_mk", "ground_k_w_mk"),
    ("ground_alpha_m2_s", "ground_alpha_m2_s"),
    ("ground_temp_c", "ground_temp_c"),
    ("borehole_radius_m", "borehole_radius_m"),
    ("pipe_d_out_m", "borehole_pipe_d_out_m"),
    ("pipe_d_in_m", "borehole_pipe_d_in_m"),
    ("pipe_k_w_mk", "borehole_pipe_k_w_mk"),
    ("grout_k_w_mk", "borehole_grout_k_w_mk"),
    ("fluid_h_w_m2k", "borehole_fluid_h_w_m2k"),
    ("design_pulse_days", "borehole_design_pulse_days"),
    ("short_pulse_hours", "borehole_short_pulse_hours"),
)


def input_model(eng, ignored_types, module):
    """The ``GroundSourceInput`` class, its table defaults read from ``eng``."""
    d = {field: float(eng[key]) for field, key in TABLE_DEFAULTS}

    class GroundSourceInput(BaseModel):
        """Vertical borefield design inputs (SI)."""

        __module__ = module
        __qualname__ = "GroundSourceInput"
        model_config = ConfigDict(extra="forbid", ignored_types=ignored_types)

        ground_k_w_mk: float = Field(default=d["ground_k_w_mk"], description="Soil conductivity [W/mK]")
        ground_alpha_m2_s: float = Field(default=d["ground_alpha_m2_s"], description="Soil diffusivity [m²/s]")
        ground_temp_c: float = Field(default=d["ground_temp_c"], description="Undisturbed ground temperature [°C]")
        borehole_radius_m: float = Field(default=d["borehole_radius_m"], description="Borehole radius [m]")
        pipe_d_out_m: float = Field(default=d["pipe_d_out_m"], description="Pipe outer diameter [m]")
        pipe_d_in_m: float = Field(default=d["pipe_d_in_m"], description="Pipe inner diameter [m]")
        pipe_k_w_mk: float = Field(default=d["pipe_k_w_mk"], description="Pipe wall conductivity [W/mK] (HDPE)")
        grout_k_w_mk: float = Field(default=d["grout_k_w_mk"], description="Grout conductivity [W/mK] (bentonite)")
        fluid_h_w_m2k: float = Field(default=d["fluid_h_w_m2k"], description="Inside film coefficient [W/m²K]")
        design_pulse_days: float = Field(
            default=d["design_pulse_days"], description="Long-term ground-response pulse [day]"
        )
        short_pulse_hours: float = Field(default=d["short_pulse_hours"], description="Short-circuit (peak) pulse [h]")
        peak_cooling_rejection_kw: float = Field(
            ..., description="Peak heat rejection to ground incl. compressor [kW], > 0"
        )
        peak_heating_extraction_kw: float = Field(..., description="Peak heat extraction from ground [kW], > 0")
        design_fluid_max_c: float = Field(..., description="Design max average fluid temp, cooling [°C]")
        design_fluid_min_c: float = Field(..., description="Design min average fluid temp, heating [°C]")
        running_fraction_cooling: float = Field(
            default=0.5, description="Cooling running fraction of the peak [-], (0, 1]"
        )
        running_fraction_heating: float = Field(
            default=0.5, description="Heating running fraction of the peak [-], (0, 1]"
        )
        borehole_depth_m: Optional[float] = Field(default=100.0, description="Per-borehole depth guess [m], > 0")
        borehole_resistance_m_kw: Optional[float] = Field(
            default=None,
            description="Override R_b [m·K/W] (e.g. from a validated tool); defaults to the annulus model",
        )

        # NaN passes (it is not <= 0); the sizing functions refuse non-finite results.
        @field_validator(
            "ground_k_w_mk",
            "ground_alpha_m2_s",
            "pipe_d_out_m",
            "pipe_d_in_m",
            "pipe_k_w_mk",
            "grout_k_w_mk",
            "fluid_h_w_m2k",
            "peak_cooling_rejection_kw",
            "peak_heating_extraction_kw",
            "design_pulse_days",
            "short_pulse_hours",
            "borehole_depth_m",
            "borehole_resistance_m_kw",
        )
        @classmethod
        def _positive(cls, v):
            if v is not None and v <= 0.0:
                raise ValueError(f"value = {v} must be > 0")
            return v

        @field_validator("borehole_radius_m", "running_fraction_cooling", "running_fraction_heating")
        @classmethod
        def _radius_fraction(cls, v):
            v = float(v)
            if 0.0 < v <= 1.0:
                return float(v)
            raise ValueError(f"value = {v} outside (0, 1]")

    return GroundSourceInput


def result_model(ignored_types, module):
    """The ``GroundSourceResult`` class."""

    class GroundSourceResult(BaseModel):
        """Borefield sizing output."""

        __module__ = module
        __qualname__ = "GroundSourceResult"
        model_config = ConfigDict(extra="forbid", ignored_types=ignored_types)

        borehole_resistance_m_kw: float
        ground_resistance_cooling_m_kw: float
        ground_resistance_heating_m_kw: float
        short_pulse_resistance_m_kw: float
        cooling_length_m: float
        heating_length_m: float
        required_length_m: float
        governing_mode: str
        borehole_depth_m: float
        number_of_boreholes: int

        def to_dict(self):
            """The ten fields as a new plain dictionary, in field order."""
            return self.model_dump()

    return GroundSourceResult
