# The plain-Python hvac_system service as it ran before its numerical body was
# compiled: the oracle the compiled service is tested against. Keep as is.
"""Efficiency of a building's HVAC plant at part load and off-design outdoor temperature.

``HVACSystemModel(system_type, rated_cop, ...)`` gives the coefficient of
performance (thermal energy delivered per unit of electricity) of the plant
serving a building, both for cooling and for heating: the plant is taken to
be electrically driven (chiller / heat pump), so one rated COP describes it.

Efficiency at an operating point, ``system_efficiency(fraction, t_out)``::

    COP = rated_cop x temperature factor(t_out) x part-load factor(fraction)

* Operating mode: heating below ``CHANGEOVER_C`` (18 degC outdoor), cooling
  at or above it.  The mode only selects the rating point and the Carnot
  form below.
* Temperature factor: the machine is taken to reach a constant fraction of
  the Carnot COP between its evaporating and condensing temperatures, so the
  factor is the ratio of the Carnot COP at the operating point to the Carnot
  COP at the rating point.  Rating points are the standard rating conditions
  of EN 14511-2 / GB/T 18430.1: 35 degC outdoor air in cooling, 7 degC in
  heating.  Refrigerant temperatures use typical approach temperatures:
  cooling evaporates at 2 degC (7 degC chilled water, 5 K approach) and
  condenses 10 K above the outdoor air; heating condenses at 50 degC (45 degC
  supply water, 5 K approach) and evaporates 8 K below the outdoor air.  The
  lift is never taken below ``MIN_LIFT_K``: a compressor gains little once
  its pressure ratio is small, and the factor stays finite.
  ``temp_correction_k`` shifts the source/sink temperature the machine sees
  (e.g. a sheltered or pre-treated air intake); 0 means outdoor air.
* Part-load factor: ``1 - Cd x (1 - r)`` with the cycling degradation
  coefficient ``Cd`` (EN 14825 default 0.25, the value for air-to-air units
  whose ``Cd`` is not measured; the standard's form for water-based units,
  ``r / (Cc r + 1 - Cc)`` with default ``Cc`` = 0.9, loses a similar share:
  9 % at half load against 12.5 % here).  Fixed-capacity plant cycles at
  every part load (r = load fraction); variable-capacity plant modulates
  down to its minimum capacity ratio without cycling loss and cycles below
  it (r = fraction / minimum).
  A fraction above 1 is an overload hour: the plant runs at full capacity
  (factor 1).

Electrical part-load factor, ``part_load_factor(plr)``: the share of its
full-load power that an on/off unit draws at part-load ratio ``plr``, from
the same cycling loss, ``plr / (1 - Cd x (1 - plr))`` (EN 14825): a unit
that covers a load plr at full-load COP x (1 - Cd (1 - plr)).  Part-load
COP = plr x full-load COP / part_load_factor(plr).

Supported system types (``SYSTEM_TYPES``):

=============  ===========================================================  ==================
type           plant                                                        capacity control
=============  ===========================================================  ==================
"vav"          variable-air-volume air handlers on a chiller / heat pump    variable, min 0.3
"cav"          constant-air-volume air handlers, staged plant               fixed (cycling)
"doas"         dedicated outdoor air with terminal units                    variable, min 0.3
"fcu"          fan-coil units on a chiller / heat pump                      variable, min 0.3
"vrf"          variable-refrigerant-flow (inverter) split system            variable, min 0.2
"split"        single-speed split air conditioners / heat pumps             fixed (cycling)
"heat_pump"    air-to-water heat pump                                       fixed (cycling)
=============  ===========================================================  ==================
"""

from __future__ import annotations

import math
from typing import Optional

from pelorand.core._checks import finite_float

__all__ = ["HVACSystemModel", "SYSTEM_TYPES", "CHANGEOVER_C", "MIN_LIFT_K"]

_K = 273.15
CHANGEOVER_C = 18.0  # outdoor temperature below which the plant heats, degC
MIN_LIFT_K = 15.0  # smallest refrigerant temperature lift used in the Carnot ratio, K
DEFAULT_CYCLING_LOSS = 0.25  # EN 14825 default degradation coefficient Cd of air-to-air units

# cooling: evaporating temperature and condenser approach; rating at 35 degC outdoor
_T_EVAP_COOL_C = 2.0
_COND_APPROACH_K = 10.0
_T_RATING_COOL_C = 35.0
# heating: condensing temperature and evaporator approach; rating at 7 degC outdoor
_T_COND_HEAT_C = 50.0
_EVAP_APPROACH_K = 8.0
_T_RATING_HEAT_C = 7.0

# system type -> minimum capacity ratio of variable-capacity plant, None for fixed capacity
SYSTEM_TYPES: dict[str, Optional[float]] = {
    "vav": 0.3,
    "cav": None,
    "doas": 0.3,
    "fcu": 0.3,
    "vrf": 0.2,
    "split": None,
    "heat_pump": None,
}


def _carnot_cooling(t_sink_c: float) -> float:
    t_evap = _T_EVAP_COOL_C + _K
    lift = max(t_sink_c + _COND_APPROACH_K + _K - t_evap, MIN_LIFT_K)
    return t_evap / lift


def _carnot_heating(t_source_c: float) -> float:
    t_cond = _T_COND_HEAT_C + _K
    lift = max(t_cond - (t_source_c - _EVAP_APPROACH_K + _K), MIN_LIFT_K)
    return t_cond / lift


_RATED_CARNOT_COOL = _carnot_cooling(_T_RATING_COOL_C)
_RATED_CARNOT_HEAT = _carnot_heating(_T_RATING_HEAT_C)


class HVACSystemModel:
    """COP of an electrically driven HVAC plant (see the module docstring for the model).

    ``system_type``: one of ``SYSTEM_TYPES``; ``rated_cop``: COP at the
    standard rating conditions, finite and > 0; ``temp_correction_k``: shift
    of the source/sink temperature seen by the machine, K;
    ``cycling_loss_coefficient``: ``Cd`` in [0, 1), default 0.25.
    """

    def __init__(
        self,
        system_type: str,
        rated_cop: float,
        temp_correction_k: float = 0.0,
        cycling_loss_coefficient: Optional[float] = None,
    ) -> None:
        if not isinstance(system_type, str) or system_type not in SYSTEM_TYPES:
            raise ValueError(f"unknown system_type {system_type!r}; supported: {', '.join(SYSTEM_TYPES)}")
        cop = float(rated_cop)
        if not math.isfinite(cop) or cop <= 0.0:
            raise ValueError(f"rated_cop must be a finite value > 0, got {cop!r}")
        cd = DEFAULT_CYCLING_LOSS if cycling_loss_coefficient is None else float(cycling_loss_coefficient)
        if not (0.0 <= cd < 1.0):
            raise ValueError(f"cycling_loss_coefficient must lie in [0, 1), got {cd!r}")
        self.system_type = system_type
        self.rated_cop = cop
        self.temp_correction_k = finite_float("temp_correction_k", temp_correction_k)
        self.cycling_loss_coefficient = cd
        self.min_capacity_ratio = SYSTEM_TYPES[system_type]

    def __repr__(self) -> str:
        return (f"HVACSystemModel(system_type={self.system_type!r}, rated_cop={self.rated_cop!r}, "
                f"temp_correction_k={self.temp_correction_k!r}, "
                f"cycling_loss_coefficient={self.cycling_loss_coefficient!r})")

    def temperature_factor(self, t_out: float) -> float:
        """COP at outdoor temperature ``t_out`` (degC) relative to the rated COP, > 0."""
        t = finite_float("t_out", t_out)
        t_machine = t + self.temp_correction_k
        if t < CHANGEOVER_C:
            return _carnot_heating(t_machine) / _RATED_CARNOT_HEAT
        return _carnot_cooling(t_machine) / _RATED_CARNOT_COOL

    def _cycling_factor(self, fraction: float) -> float:
        f = finite_float("fraction", fraction)
        if f < 0.0:
            raise ValueError(f"fraction must be >= 0, got {f!r}")
        ratio = min(f, 1.0)
        minimum = self.min_capacity_ratio
        if minimum is not None:
            ratio = 1.0 if ratio >= minimum else ratio / minimum
        return 1.0 - self.cycling_loss_coefficient * (1.0 - ratio)

    def system_efficiency(self, fraction: float, t_out: float) -> float:
        """COP at part-load ``fraction`` of the design load (>= 0; above 1 runs at full
        capacity) and outdoor temperature ``t_out`` (degC); finite and > 0."""
        return self.rated_cop * self.temperature_factor(t_out) * self._cycling_factor(fraction)

    def part_load_factor(self, plr: float) -> float:
        """Share of full-load power drawn at part-load ratio ``plr`` in [0, 1] (0 at no load)."""
        ratio = finite_float("plr", plr)
        if not 0.0 <= ratio <= 1.0:
            raise ValueError(f"plr must lie in [0, 1], got {ratio!r}")
        return ratio / (1.0 - self.cycling_loss_coefficient * (1.0 - ratio))
