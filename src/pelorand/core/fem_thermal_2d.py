"""Two-dimensional finite-element conduction for thermal bridges and wall sections.

This package does not ship a finite-element backend, so :class:`ThermalBridge2D`
reports itself unavailable and the building thermal-bridge and furnace-wall
calculations use their one-dimensional and tabulated methods. The class keeps
the interface those callers use, so a backend can be slotted in behind it:

* ``ThermalBridge2D.is_available()``, called on the class: whether a backend
  can compute;
* ``ThermalBridge2D()``: no constructor arguments;
* ``compute_psi_value(geometry_params, materials, use_fem=True, T_indoor=20.0,
  T_outdoor=0.0, h_inner=7.7, h_outer=25.0)`` returning a
  :class:`ThermalBridgeResult`: ``psi`` is the linear thermal transmittance in
  W/(m·K) and ``heat_flux_2d`` the heat flow through the analysed section,
  i.e. the flux density integrated over the section (W per metre of depth).

The default film coefficients are the EN ISO 6946 interior (R_si = 0.13 m²K/W)
and exterior (R_se = 0.04 m²K/W) surface resistances.
"""

from __future__ import annotations

from dataclasses import dataclass

__all__ = ["FEMUnavailableError", "ThermalBridge2D", "ThermalBridgeResult"]


class FEMUnavailableError(RuntimeError):
    """Raised when a 2D computation is asked for but no backend is installed."""


@dataclass(frozen=True)
class ThermalBridgeResult:
    psi: float
    heat_flux_2d: float


class ThermalBridge2D:
    """The 2D backend's interface; this installation has no backend behind it."""

    @classmethod
    def is_available(cls) -> bool:
        """Whether a finite-element backend can run here (never, in this package)."""
        return False

    def compute_psi_value(
        self,
        geometry_params,
        materials,
        use_fem: bool = True,
        T_indoor: float = 20.0,
        T_outdoor: float = 0.0,
        h_inner: float = 1.0 / 0.13,
        h_outer: float = 1.0 / 0.04,
    ) -> ThermalBridgeResult:
        """Psi (W/(m·K)) and integrated heat flow of a 2D section; needs a backend."""
        raise FEMUnavailableError(
            "no 2D finite-element backend is installed; "
            "ThermalBridge2D.is_available() is False, use the 1D or tabulated values"
        )
