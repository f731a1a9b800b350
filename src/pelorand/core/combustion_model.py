"""Combustion of a fuel given by its composition: heating value, air, flue gas, flame temperature.

A fuel is described by its composition as fired, in mass fractions, under the
keys "C", "H", "O", "N", "S" (elements) and "ash", "moisture" (inerts); absent
keys count as zero and any other key is an error.  All results are per kg of
fuel as fired.

Model:

* Complete combustion with air: C -> CO2, H -> H2O, S -> SO2, fuel N -> N2;
  the fuel's own oxygen lowers the air demand.  With less air than
  stoichiometric (``alpha`` < 1) the oxygen deficit leaves CO first, then H2.
* Air is dry, 21 % O2 and 79 % N2 by volume (argon counted with the
  nitrogen, as in the usual 3.76 mol N2 per mol O2).
* Lower heating value from formation enthalpies: the fuel's heat of formation
  (``fuel_hf_kj_per_kg``; 0.0 treats the fuel as its elements, which
  overestimates oxygenated fuels such as biomass) minus that of the products,
  water as vapour; fuel moisture is evaporated at 25 degC.
* Adiabatic flame temperature: enthalpy of the reactants (fuel at 25 degC, air
  at ``T_air``) equals that of the flue products, no dissociation.

Thermochemical data: NASA 7-coefficient polynomials, from the GRI-Mech 3.0
thermodynamic file (Smith et al., 1999) for CO2, H2O, N2, O2, CO and H2, and
from McBride, Gordon & Reno, NASA TM-4513 (1993) for SO2.  Formation
enthalpies come from the same polynomials at 298.15 K (CO2 -393.5, H2O(g)
-241.8, SO2 -296.8, CO -110.5 kJ/mol), the latent heat of water at 25 degC
is 44.0 kJ/mol (NIST-JANAF).  Atomic masses: IUPAC conventional values.
"""

from __future__ import annotations

import math
from typing import Mapping

__all__ = [
    "lhv_from_composition",
    "stoichiometric_air",
    "actual_air",
    "flue_gas_composition",
    "adiabatic_flame_temperature",
]

_R = 8.314462618  # kJ/(kmol K)
_T_REF = 298.15  # K

# kg/kmol
_M_C, _M_H2, _M_O2, _M_N2, _M_S, _M_H2O = 12.011, 2.016, 31.998, 28.014, 32.06, 18.015
_X_O2_AIR = 0.21
_N2_PER_O2 = 0.79 / 0.21
_M_AIR_PER_O2 = _M_O2 + _N2_PER_O2 * _M_N2  # kg of air carrying one kmol of O2
_H_VAP_WATER = 44_010.0  # kJ/kmol at 25 degC

_KEYS = ("C", "H", "O", "N", "S", "ash", "moisture")

# (T_low, T_mid, T_high, low-range a1..a6, high-range a1..a6); a7 (entropy) is not needed.
_NASA7 = {
    "CO2": (200.0, 1000.0, 3500.0,
            (2.35677352, 8.98459677e-03, -7.12356269e-06, 2.45919022e-09, -1.43699548e-13, -4.83719697e04),
            (3.85746029, 4.41437026e-03, -2.21481404e-06, 5.23490188e-10, -4.72084164e-14, -4.8759166e04)),
    "H2O": (200.0, 1000.0, 3500.0,
            (4.19864056, -2.0364341e-03, 6.52040211e-06, -5.48797062e-09, 1.77197817e-12, -3.02937267e04),
            (3.03399249, 2.17691804e-03, -1.64072518e-07, -9.7041987e-11, 1.68200992e-14, -3.00042971e04)),
    "N2": (300.0, 1000.0, 5000.0,
           (3.298677, 1.4082404e-03, -3.963222e-06, 5.641515e-09, -2.444854e-12, -1020.8999),
           (2.92664, 1.4879768e-03, -5.68476e-07, 1.0097038e-10, -6.753351e-15, -922.7977)),
    "O2": (200.0, 1000.0, 3500.0,
           (3.78245636, -2.99673416e-03, 9.84730201e-06, -9.68129509e-09, 3.24372837e-12, -1063.94356),
           (3.28253784, 1.48308754e-03, -7.57966669e-07, 2.09470555e-10, -2.16717794e-14, -1088.45772)),
    "CO": (200.0, 1000.0, 3500.0,
           (3.57953347, -6.1035368e-04, 1.01681433e-06, 9.07005884e-10, -9.04424499e-13, -1.4344086e04),
           (2.71518561, 2.06252743e-03, -9.98825771e-07, 2.30053008e-10, -2.03647716e-14, -1.41518724e04)),
    "H2": (200.0, 1000.0, 3500.0,
           (2.34433112, 7.98052075e-03, -1.9478151e-05, 2.01572094e-08, -7.37611761e-12, -917.935173),
           (3.3372792, -4.94024731e-05, 4.99456778e-07, -1.79566394e-10, 2.00255376e-14, -950.158922)),
    "SO2": (300.0, 1000.0, 5000.0,
            (3.2665338, 5.3237902e-03, 6.8437552e-07, -5.2810047e-09, 2.5590454e-12, -36908.148),
            (5.2451364, 1.9704204e-03, -8.0375769e-07, 1.5149969e-10, -1.0558004e-14, -37558.227)),
}


def _coeffs(species: str, t: float):
    _, t_mid, _, low, high = _NASA7[species]
    return low if t < t_mid else high


def _h(species: str, t: float) -> float:
    """Absolute molar enthalpy (formation included) in kJ/kmol at t K."""
    a1, a2, a3, a4, a5, a6 = _coeffs(species, t)
    return _R * (t * (a1 + t * (a2 / 2 + t * (a3 / 3 + t * (a4 / 4 + t * a5 / 5)))) + a6)


_HF = {name: _h(name, _T_REF) for name in _NASA7}  # formation enthalpies, kJ/kmol


_KEY_INDEX = {key: i for i, key in enumerate(_KEYS)}


def _fractions(composition: Mapping[str, float]) -> list[float]:
    values = [0.0] * len(_KEYS)
    for key, value in composition.items():
        i = _KEY_INDEX.get(key)
        if i is None:
            raise ValueError(f"unknown fuel composition key {key!r}; known keys: {', '.join(_KEYS)}")
        value = float(value)
        if not 0.0 <= value < math.inf:
            raise ValueError(f"fuel composition {key!r} = {value!r} must be a finite mass fraction >= 0")
        values[i] = value
    return values


def _moles(composition):
    """kmol per kg of fuel: C, H2, O2 bound in the fuel, N2, S, moisture; and the O2 demand."""
    c, h, o, n, s, _ash, moisture = _fractions(composition)
    n_c, n_h2, n_o2, n_n2, n_s, n_w = c / _M_C, h / _M_H2, o / _M_O2, n / _M_N2, s / _M_S, moisture / _M_H2O
    o2_demand = n_c + 0.5 * n_h2 + n_s - n_o2
    if o2_demand <= 0.0:
        raise ValueError("fuel composition needs no combustion air: it has no combustible matter beyond its own oxygen")
    return n_c, n_h2, n_n2, n_s, n_w, o2_demand


def _alpha(alpha) -> float:
    alpha = float(alpha)
    if not (math.isfinite(alpha) and alpha > 0.0):
        raise ValueError(f"excess_air_ratio = {alpha!r} must be finite and > 0")
    return alpha


def _products(composition, alpha: float) -> dict[str, float]:
    """kmol of each flue species per kg of fuel."""
    n_c, n_h2, n_n2, n_s, n_w, demand = _moles(composition)
    o2_in = alpha * demand
    flue = {"CO2": n_c, "H2O": n_h2 + n_w, "SO2": n_s, "N2": n_n2 + o2_in * _N2_PER_O2, "O2": 0.0}
    if alpha >= 1.0:
        flue["O2"] = o2_in - demand
        return flue
    # Short of air: each CO instead of CO2 saves half a mole of O2, then each
    # H2 left unburned saves another half mole.
    deficit = demand - o2_in
    co = min(2.0 * deficit, n_c)
    deficit -= 0.5 * co
    h2 = min(2.0 * deficit, n_h2)
    deficit -= 0.5 * h2
    if deficit > 1e-12 * demand:
        raise ValueError(f"excess_air_ratio = {alpha!r} leaves too little air to oxidise the fuel's carbon and hydrogen")
    flue["CO2"] -= co
    flue["H2O"] -= h2
    flue["CO"] = co
    flue["H2"] = h2
    return flue


def stoichiometric_air(composition: Mapping[str, float]) -> float:
    """Theoretical (stoichiometric) combustion air, kg per kg of fuel."""
    return _moles(composition)[-1] * _M_AIR_PER_O2


def actual_air(composition: Mapping[str, float], alpha: float) -> float:
    """Combustion air at the excess-air ratio alpha (1.0 = stoichiometric), kg per kg of fuel."""
    return _alpha(alpha) * stoichiometric_air(composition)


def flue_gas_composition(composition: Mapping[str, float], alpha: float) -> dict[str, float]:
    """Wet flue-gas mole fractions by species ("CO2", "H2O", "SO2", "N2", "O2"; "CO", "H2" when alpha < 1)."""
    flue = _products(composition, _alpha(alpha))
    total = sum(flue.values())
    return {name: moles / total for name, moles in flue.items()}


def lhv_from_composition(composition: Mapping[str, float], fuel_hf_kj_per_kg: float = 0.0) -> float:
    """Lower heating value in MJ per kg of fuel as fired, from the heat of formation of fuel and products."""
    hf_fuel = float(fuel_hf_kj_per_kg)
    n_c, n_h2, _n_n2, n_s, n_w, _ = _moles(composition)
    products = n_c * _HF["CO2"] + n_h2 * _HF["H2O"] + n_s * _HF["SO2"]
    return (hf_fuel - products - n_w * _H_VAP_WATER) / 1000.0


def adiabatic_flame_temperature(
    composition: Mapping[str, float], alpha: float, T_air: float = 25.0, fuel_hf_kj_per_kg: float = 0.0
) -> float:
    """Adiabatic flame temperature in degC: fuel at 25 degC burnt with air at T_air degC, no dissociation."""
    alpha = _alpha(alpha)
    t_air = float(T_air) + 273.15
    if not math.isfinite(t_air):
        raise ValueError(f"T_air = {T_air!r} is not finite")
    hf_fuel = float(fuel_hf_kj_per_kg)
    flue = _products(composition, alpha)
    *_, n_w, demand = _moles(composition)
    o2_air = alpha * demand
    # Reactants: the fuel (its heat of formation, its moisture as liquid water
    # at 25 degC) and the air with its sensible heat above 25 degC.
    h_in = hf_fuel + n_w * (_HF["H2O"] - _H_VAP_WATER)
    h_in += o2_air * (_h("O2", t_air) - _HF["O2"]) + o2_air * _N2_PER_O2 * (_h("N2", t_air) - _HF["N2"])
    return _solve_temperature(flue, h_in) - 273.15


def _solve_temperature(flue: dict[str, float], h_in: float) -> float:
    """The temperature (K) at which the products hold the enthalpy h_in (kJ per kg of fuel)."""
    species = [(n, _NASA7[name]) for name, n in flue.items() if n]

    def residual_and_slope(t):
        h = cp = 0.0
        for n, (_, t_mid, _, low, high) in species:
            a1, a2, a3, a4, a5, a6 = low if t < t_mid else high
            h += n * (t * (a1 + t * (a2 / 2 + t * (a3 / 3 + t * (a4 / 4 + t * a5 / 5)))) + a6)
            cp += n * (a1 + t * (a2 + t * (a3 + t * (a4 + t * a5))))
        return _R * h - h_in, _R * cp

    lo, hi = 200.0, 6000.0
    if residual_and_slope(lo)[0] > 0.0 or residual_and_slope(hi)[0] < 0.0:
        raise ValueError("adiabatic flame temperature outside 200-6000 K, the range of the property data")
    t = 2000.0
    for _ in range(60):
        f, slope = residual_and_slope(t)
        if f > 0.0:
            hi = t
        else:
            lo = t
        step = f / slope
        if abs(step) <= 1e-10 * t:
            return t - step
        t_new = t - step
        if not lo < t_new < hi:  # Newton left the bracket: bisect instead
            t_new = 0.5 * (lo + hi)
        t = t_new
    return t
