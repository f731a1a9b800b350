"""Water-vapour transport through the porous dried layer of a freeze-dried cake.

``PorousMediaTransport.effective_vapor_permeability(r_p, eps, tau, T, P, p_w)``
returns the effective permeability K (m²/s) of the dried layer, defined so that
the sublimation flux through a layer of thickness X is

    flux = K · (p_w − P) / (461.5 · (T + 273.16) · X)    kg/(m²·s),

i.e. K is the effective diffusivity of water vapour written against the vapour
concentration p / (R_v·T). Knudsen diffusion in the pores and molecular
diffusion of water vapour through the inert gas act in series (the Bosanquet
interpolation; Pollard & Present, Phys. Rev. 73, 762, 1948), scaled by the
porosity-to-tortuosity ratio of the layer (Mason & Malinauskas, "Gas Transport
in Porous Media: The Dusty-Gas Model", Elsevier, 1983):

    D_K = (2/3) · r_p · sqrt(8 · R_v · T_K / π)
    D_m = 2.190e-5 · (T_K / 273.15)^1.81 · (101325 / p_pore)
    K   = (eps / tau) / (1/D_K + 1/D_m)

D_m is the binary diffusivity of water vapour in nitrogen (Massman, Atmos.
Environ. 32, 1111, 1998); the pore gas pressure p_pore is taken as the mean of
the chamber pressure and the vapour pressure at the front, (P + p_w)/2, the
mean of a linear pressure profile across the layer. T_K = T + 273.16, the
offset of the freeze-drying models.

At the pore radii of freeze-dried cakes (1–50 µm) and chamber pressures of
5–30 Pa the Knudsen term dominates, so K grows about linearly with r_p.
"""

from __future__ import annotations

import math

from pelorand.core._checks import finite_float

__all__ = ["PorousMediaTransport"]

_R_VAPOUR = 461.5  # J/(kg·K)
_D_REF = 2.190e-5  # m²/s, H2O in N2 at 273.15 K and 101325 Pa
_D_EXPONENT = 1.81
_P_REF = 101325.0  # Pa
_T_REF = 273.15  # K
_KELVIN = 273.16


class PorousMediaTransport:
    """Vapour transport properties of a porous dried layer (static methods)."""

    @staticmethod
    def knudsen_diffusivity(r_p: float, T: float) -> float:
        """Knudsen diffusivity of water vapour in a pore of radius ``r_p`` m at ``T`` °C, m²/s."""
        return (2.0 / 3.0) * r_p * math.sqrt(8.0 * _R_VAPOUR * (T + _KELVIN) / math.pi)

    @staticmethod
    def molecular_diffusivity(T: float, p_total: float) -> float:
        """Binary diffusivity of water vapour in nitrogen at ``T`` °C and ``p_total`` Pa, m²/s."""
        return _D_REF * ((T + _KELVIN) / _T_REF) ** _D_EXPONENT * (_P_REF / p_total)

    @staticmethod
    def effective_vapor_permeability(r_p, eps, tau, T, P, p_w) -> float:
        """Effective vapour permeability K (m²/s) of the dried layer (see the module docstring).

        ``r_p`` pore radius (m), ``eps`` porosity, ``tau`` tortuosity, ``T`` layer
        temperature (°C), ``P`` chamber pressure (Pa), ``p_w`` vapour pressure at
        the sublimation front (Pa).
        """
        r_p = finite_float("Pore radius", r_p)
        eps = finite_float("Porosity", eps)
        tau = finite_float("Tortuosity", tau)
        T = finite_float("Temperature", T)
        P = finite_float("Chamber pressure", P)
        p_w = finite_float("Vapour pressure", p_w)
        if r_p <= 0.0:
            raise ValueError(f"Pore radius must be > 0 m; got {r_p!r} m.")
        if not 0.0 < eps <= 1.0:
            raise ValueError(f"Porosity must be in (0, 1]; got {eps!r}.")
        if tau < 1.0:
            raise ValueError(f"Tortuosity must be >= 1; got {tau!r}.")
        if T + _KELVIN <= 0.0:
            raise ValueError(f"Temperature must be above -273.16 °C; got {T!r} °C.")
        if P <= 0.0:
            raise ValueError(f"Chamber pressure must be > 0 Pa; got {P!r} Pa.")
        if p_w < 0.0:
            raise ValueError(f"Vapour pressure must be >= 0 Pa; got {p_w!r} Pa.")
        d_k = PorousMediaTransport.knudsen_diffusivity(r_p, T)
        d_m = PorousMediaTransport.molecular_diffusivity(T, 0.5 * (P + p_w))
        return (eps / tau) / (1.0 / d_k + 1.0 / d_m)
