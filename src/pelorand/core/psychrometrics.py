"""Moist-air properties and the Fanger PMV/PPD comfort index.

Saturation pressure uses the Hyland-Wexler correlations of the ASHRAE
Handbook (over ice below 0 degC, over liquid water from 0 degC).  Humidity
ratio and enthalpy use the ASHRAE ideal-gas relations at standard sea-level
pressure.  PMV/PPD follows the ISO 7730 computer program.
"""

from __future__ import annotations

import math

import numpy as np

from pelorand.core._checks import finite_float

# One state at a time (the hourly loads' case) is computed in C++; the
# saturation pressure of an array comes back to _saturated_vapor_pressure_array.
from pelorand.core._psychrometrics import enthalpy, mixing_ratio, saturated_vapor_pressure

__all__ = [
    "STANDARD_PRESSURE_PA",
    "saturated_vapor_pressure",
    "mixing_ratio",
    "enthalpy",
    "relative_humidity_to_mixing_ratio",
    "pmv_ppd",
]

STANDARD_PRESSURE_PA = 101325.0

# Hyland-Wexler coefficients (temperature in K, pressure in Pa)
_ICE = (-5.6745359e03, 6.3925247e00, -9.6778430e-03, 6.2215701e-07, 2.0747825e-09, -9.4840240e-13, 4.1635019e00)
_WATER = (-5.8002206e03, 1.3914993e00, -4.8640239e-02, 4.1764768e-05, -1.4452093e-08, 6.5459673e00)
_T_MIN_C, _T_MAX_C = -100.0, 200.0


def _ln_pressure(tk, c):
    """ln(p_ws) of the Hyland-Wexler form c0/T + c1 + c2 T + ... + c_last ln T."""
    ln_p = c[0] / tk + c[1]
    for power, coefficient in enumerate(c[2:-1], start=1):
        ln_p = ln_p + coefficient * tk**power
    return ln_p + c[-1] * np.log(tk)


def _saturated_vapor_pressure_array(t_c):
    """The array form of :func:`saturated_vapor_pressure` (anything but a plain number)."""
    t = np.asarray(t_c, dtype=float)
    if not np.all(np.isfinite(t)) or np.any((t < _T_MIN_C) | (t > _T_MAX_C)):
        bad = t[~np.isfinite(t) | (t < _T_MIN_C) | (t > _T_MAX_C)].ravel()[0]
        raise ValueError(f"temperature must lie in [{_T_MIN_C}, {_T_MAX_C}] degC, got {float(bad)!r}")
    tk = t + 273.15
    p = np.exp(np.where(t < 0.0, _ln_pressure(tk, _ICE), _ln_pressure(tk, _WATER)))
    return float(p) if p.ndim == 0 else p


def relative_humidity_to_mixing_ratio(t_c: float, rh_pct: float) -> float:
    """Humidity ratio (kg/kg) of air at ``t_c`` degC and ``rh_pct`` percent relative humidity."""
    rh_pct = finite_float("relative humidity", rh_pct)
    if not 0.0 <= rh_pct <= 100.0:
        raise ValueError(f"relative humidity must lie in [0, 100] %, got {rh_pct!r}")
    return mixing_ratio(rh_pct / 100.0 * saturated_vapor_pressure(t_c))


def pmv_ppd(ta: float, tr: float, v: float, rh_fraction: float, met: float, clo: float) -> dict[str, float]:
    """Fanger's predicted mean vote and percentage dissatisfied (ISO 7730).

    ta, tr: air and mean radiant temperature (degC); v: air speed (m/s);
    rh_fraction: relative humidity as a fraction 0-1; met: metabolic rate (met);
    clo: clothing insulation (clo).  External work is taken as zero.
    Returns ``{"pmv": float, "ppd": float}`` with PPD in percent.
    """
    ta = finite_float("air temperature", ta)
    tr = finite_float("mean radiant temperature", tr)
    v = finite_float("air speed", v)
    rh = finite_float("relative humidity fraction", rh_fraction)
    met = finite_float("metabolic rate", met)
    clo = finite_float("clothing insulation", clo)
    if not 0.0 <= rh <= 1.0:
        raise ValueError(f"relative humidity must be a fraction in [0, 1], got {rh!r}")
    if v < 0.0:
        raise ValueError(f"air speed must be >= 0 m/s, got {v!r}")
    if met <= 0.0:
        raise ValueError(f"metabolic rate must be > 0 met, got {met!r}")
    if clo < 0.0:
        raise ValueError(f"clothing insulation must be >= 0 clo, got {clo!r}")

    pa = rh * 1000.0 * math.exp(16.6536 - 4030.183 / (ta + 235.0))  # vapour pressure, Pa
    icl = 0.155 * clo
    m = met * 58.15
    mw = m  # no external work
    fcl = 1.0 + 1.29 * icl if icl <= 0.078 else 1.05 + 0.645 * icl
    hcf = 12.1 * math.sqrt(v)
    taa = ta + 273.0
    tra = tr + 273.0

    # clothing surface temperature by the standard's fixed-point iteration
    tcla = taa + (35.5 - ta) / (3.5 * icl + 0.1)
    p1 = icl * fcl
    p2 = p1 * 3.96
    p3 = p1 * 100.0
    p4 = p1 * taa
    p5 = 308.7 - 0.028 * mw + p2 * (tra / 100.0) ** 4
    xn = tcla / 100.0
    xf = tcla / 50.0
    hc = hcf
    for _ in range(150):
        if abs(xn - xf) <= 0.00015:
            break
        xf = (xf + xn) / 2.0
        hcn = 2.38 * abs(100.0 * xf - taa) ** 0.25
        hc = max(hcf, hcn)
        xn = (p5 + p4 * hc - p2 * xf**4) / (100.0 + p3 * hc)
    else:
        raise ValueError("PMV clothing-temperature iteration did not converge")
    tcl = 100.0 * xn - 273.0

    hl1 = 3.05e-3 * (5733.0 - 6.99 * mw - pa)
    hl2 = 0.42 * (mw - 58.15) if mw > 58.15 else 0.0
    hl3 = 1.7e-5 * m * (5867.0 - pa)
    hl4 = 0.0014 * m * (34.0 - ta)
    hl5 = 3.96 * fcl * (xn**4 - (tra / 100.0) ** 4)
    hl6 = fcl * hc * (tcl - ta)
    ts = 0.303 * math.exp(-0.036 * m) + 0.028
    pmv = ts * (mw - hl1 - hl2 - hl3 - hl4 - hl5 - hl6)
    ppd = 100.0 - 95.0 * math.exp(-0.03353 * pmv**4 - 0.2179 * pmv**2)
    return {"pmv": float(pmv), "ppd": float(ppd)}
