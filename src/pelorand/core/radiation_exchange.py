"""Gas radiation in furnace chambers: mean beam length, path lengths, gas emissivity.

* Mean beam length of a gas volume V bounded by the area A:
  L = 3.6 V / A (Hottel's approximation for the whole enclosure).
* Pressure path lengths of the radiating species at 1 atm total pressure:
  partial pressure (atm) times L (m), in atm·m.
* Total emissivity of an H2O/CO2 mixture by the weighted sum of grey gases:
  eps = sum_i a_i(T) [1 - exp(-k_i (p_w + p_c) L)], i = 1..3, with the
  coefficients of Smith, Shen & Friedman, "Evaluation of coefficients for the
  weighted sum of gray gases model", J. Heat Transfer 104 (1982) 602-608,
  for p_w/p_c = 2, the ratio of natural-gas flue gas.  The weights are
  fitted for 600-2400 K and are evaluated at the nearest end outside it.
"""

from __future__ import annotations

import math
from typing import Mapping

__all__ = ["_SIGMA", "mean_beam_length", "flue_gas_pressure_length", "gas_emissivity_wsgg"]

_SIGMA = 5.670374419e-8  # W/(m^2 K^4), CODATA 2018
_P_TOTAL_ATM = 1.0

# Smith, Shen & Friedman (1982), p_w/p_c = 2: absorption coefficients k_i in
# 1/(atm m) and weight polynomials a_i(T) = b1 + b2 T + b3 T^2 + b4 T^3.
_WSGG_K = (0.4201, 6.516, 131.9)
_WSGG_B = (
    (6.508e-1, -5.551e-4, 3.029e-7, -5.353e-11),
    (-0.2504e-1, 6.112e-4, -3.882e-7, 6.528e-11),
    (2.718e-1, -3.118e-4, 1.221e-7, -1.612e-11),
)
_WSGG_T_RANGE = (600.0, 2400.0)


def _finite(name: str, value) -> float:
    value = float(value)
    if not math.isfinite(value):
        raise ValueError(f"{name} = {value!r} is not finite")
    return value


def mean_beam_length(volume_m3: float, area_m2: float) -> float:
    """Mean beam length (m) of a chamber of volume_m3 enclosed by area_m2: 3.6 V / A."""
    volume = _finite("volume_m3", volume_m3)
    area = _finite("area_m2", area_m2)
    if volume <= 0.0 or area <= 0.0:
        raise ValueError(f"mean beam length needs a positive volume and area, got V = {volume!r}, A = {area!r}")
    return 3.6 * volume / area


def flue_gas_pressure_length(flue: Mapping[str, float], beam_m: float) -> dict[str, float]:
    """Pressure path lengths (atm·m) of H2O, CO2 and both together over the beam length."""
    beam = _finite("beam_m", beam_m)
    x_h2o = _finite("flue H2O fraction", flue.get("H2O", 0.0))
    x_co2 = _finite("flue CO2 fraction", flue.get("CO2", 0.0))
    p_h2o_l = x_h2o * _P_TOTAL_ATM * beam
    p_co2_l = x_co2 * _P_TOTAL_ATM * beam
    return {"p_total_L": p_h2o_l + p_co2_l, "p_h2o_L": p_h2o_l, "p_co2_L": p_co2_l}


def gas_emissivity_wsgg(t_gas_K: float, p_total_L: float) -> float:
    """Total emissivity of the H2O/CO2 flue gas at t_gas_K with the pressure path length p_total_L (atm·m)."""
    t = _finite("t_gas_K", t_gas_K)
    pl = _finite("p_total_L", p_total_L)
    if t <= 0.0 or pl < 0.0:
        raise ValueError(f"gas emissivity needs T > 0 K and a path length >= 0, got T = {t!r}, pL = {pl!r}")
    t = min(max(t, _WSGG_T_RANGE[0]), _WSGG_T_RANGE[1])
    eps = 0.0
    for k, (b1, b2, b3, b4) in zip(_WSGG_K, _WSGG_B):
        weight = b1 + t * (b2 + t * (b3 + t * b4))
        eps += weight * (1.0 - math.exp(-k * pl))
    return eps
