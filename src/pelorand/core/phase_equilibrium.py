"""Vapour pressure of ice and water activity of a moist solid.

``PhaseEquilibrium`` groups two property services of the freeze-drying models,
called on the class with positional arguments:

- ``ice_saturation_pressure(T)``: sublimation pressure of hexagonal ice in Pa at
  ``T`` in °C, from the IAPWS 2011 equation (Wagner, Riethmann, Feistel &
  Harvey, "New equations for the sublimation pressure and melting pressure of
  H2O ice Ih", J. Phys. Chem. Ref. Data 40, 043103, 2011; IAPWS R14-08(2011)):

      ln(p / p_t) = (1/θ) · Σ a_i · θ^b_i,   θ = T_K / T_t,

  with the triple point T_t = 273.16 K, p_t = 611.657 Pa. The equation is valid
  from 50 K to the triple point; it is smooth and increasing, so it is also
  used up to +1 °C (ice just above 0 °C appears only transiently in a root
  search). It gives 12.84 Pa at −40 °C, 103.24 Pa at −20 °C and 611.15 Pa at
  0 °C. A number gives a float, an array an array of the same shape.

- ``water_activity_sorption(m, model, params, T)``: water activity of a solid
  holding ``m`` kg water per kg dry solids, by inverting one of three sorption
  isotherms. ``params`` carries exactly these keys (extra keys are ignored):

  ========  =====================  =========================================
  model     keys                   isotherm m(a_w)
  ========  =====================  =========================================
  "bet"     "m0", "C"              m0·C·a / ((1 − a)·(1 − a + C·a))
  "gab"     "m0", "C", "K"         m0·C·K·a / ((1 − K·a)·(1 − K·a + C·K·a))
  "oswin"   "A", "B"               A·(a / (1 − a))^B
  ========  =====================  =========================================

  m0 is the monolayer moisture (kg/kg), C and K the energy constants, A (kg/kg)
  and B the Oswin constants. The parameters describe the isotherm at the
  temperature of interest; ``T`` is checked but does not shift them. A GAB
  moisture above the isotherm's value at a_w = 1 (possible when K < 1) means
  free water and gives a_w = 1.
"""

from __future__ import annotations

import math
from typing import Mapping

import numpy as np

from pelorand.core._checks import finite_float

__all__ = ["PhaseEquilibrium", "SORPTION_MODELS"]

SORPTION_MODELS = {"bet": ("m0", "C"), "gab": ("m0", "C", "K"), "oswin": ("A", "B")}

_T_TRIPLE = 273.16  # K
_P_TRIPLE = 611.657  # Pa
_A = (-0.212144006e2, 0.273203819e2, -0.610598130e1)
_B = (0.333333333e-2, 0.120666667e1, 0.170333333e1)
_T_MIN_C, _T_MAX_C = -223.15, 1.0  # 50 K to just above the triple point


def _sublimation_pressure(t_c):
    theta = (t_c + 273.15) / _T_TRIPLE
    total = _A[0] * theta ** _B[0] + _A[1] * theta ** _B[1] + _A[2] * theta ** _B[2]
    return _P_TRIPLE * np.exp(total / theta)


def _bet_activity(m: float, m0: float, c: float) -> float:
    # m·(C − 1)·a² + (m0·C − m·(C − 2))·a − m = 0, positive root in the form
    # that stays accurate as m → 0 and for C = 1.
    if m == 0.0:
        return 0.0
    b = m0 * c - m * (c - 2.0)
    disc = b * b + 4.0 * m * m * (c - 1.0)
    return 2.0 * m / (b + math.sqrt(disc))


class PhaseEquilibrium:
    """Ice vapour pressure and sorption isotherms (static methods)."""

    @staticmethod
    def ice_saturation_pressure(T):
        """Saturation vapour pressure of ice in Pa at ``T`` °C (−223.15 to 1 °C)."""
        if np.ndim(T) == 0 and not isinstance(T, np.ndarray):
            t = float(T)
            if not (math.isfinite(t) and _T_MIN_C <= t <= _T_MAX_C):
                raise ValueError(f"Ice temperature must be in [{_T_MIN_C}, {_T_MAX_C}] °C; got {t!r} °C.")
            return float(_sublimation_pressure(t))
        t = np.asarray(T, dtype=float)
        bad = ~np.isfinite(t) | (t < _T_MIN_C) | (t > _T_MAX_C)
        if np.any(bad):
            raise ValueError(
                f"Ice temperature must be in [{_T_MIN_C}, {_T_MAX_C}] °C; got {float(t[bad].ravel()[0])!r} °C."
            )
        return _sublimation_pressure(t)

    @staticmethod
    def water_activity_sorption(m, model: str, params: Mapping[str, float], T) -> float:
        """Water activity of a moisture content ``m`` (kg/kg) by the isotherm ``model``."""
        if model not in SORPTION_MODELS:
            raise ValueError(f"Unknown sorption model {model!r}. Expected: bet, gab, oswin.")
        m = finite_float("Moisture content", m)
        if m < 0.0:
            raise ValueError(f"Moisture content must be >= 0 kg/kg; got {m!r}.")
        finite_float("Temperature", T)
        values = {}
        for key in SORPTION_MODELS[model]:
            if key not in params:
                raise ValueError(f"Sorption model {model!r} needs parameter {key!r}; got keys {sorted(params)}.")
            value = finite_float(f"Sorption parameter {key}", params[key])
            if value <= 0.0:
                raise ValueError(f"Sorption parameter {key} must be > 0; got {value!r}.")
            values[key] = value
        if model == "bet":
            return _bet_activity(m, values["m0"], values["C"])
        if model == "gab":
            # The GAB isotherm is the BET form in x = K·a.
            return min(_bet_activity(m, values["m0"], values["C"]) / values["K"], 1.0)
        ratio = (m / values["A"]) ** (1.0 / values["B"])
        return ratio / (1.0 + ratio)
