"""Furnace inputs and a scriptable stand-in for the 2D wall backend.

Import as ``from fakes.furnace import ...``.

* :func:`furnace` - a validated ``FurnaceDesignInput`` (the packaged sample
  furnace) with fields overridden;
* :func:`variant` - ``model_copy(update=...)`` of it, for values validation
  would refuse (the furnace code must cope with such copies);
* :func:`single_layer` - one 0.2 m layer at 1.0 W/(m.K);
* :func:`fake_bridge` - a ``ThermalBridge2D`` replacement class: its
  availability, returned flux or raised error are set per test, and calls
  are recorded; :func:`install_bridge` puts it in place.
"""

from __future__ import annotations

from typing import Any, Optional

from pelorand.suites.thermal.furnace.models import FurnaceDesignInput


def furnace(**overrides: Any) -> FurnaceDesignInput:
    return FurnaceDesignInput(**overrides)


def variant(base: Optional[FurnaceDesignInput] = None, **updates: Any) -> FurnaceDesignInput:
    return (base if base is not None else furnace()).model_copy(update=updates)


def single_layer(thickness: float = 0.2, k: float = 1.0) -> list[dict[str, float]]:
    return [{"thickness_m": thickness, "k_W_mK": k}]


class _Result:
    def __init__(self, heat_flux_2d):
        self.heat_flux_2d = heat_flux_2d
        self.psi = 0.0


def fake_bridge(available=True, flux=None, construct_error=None, compute_error=None, result=None):
    """A ThermalBridge2D class; ``flux(geometry, materials, kwargs)`` gives heat_flux_2d.

    The class records ``constructed`` (count) and ``calls`` ((geometry, materials, kwargs)).
    """

    class FakeBridge:
        constructed = 0
        calls: list = []
        availability_queries = 0

        @classmethod
        def is_available(cls):
            cls.availability_queries += 1
            if isinstance(available, BaseException):
                raise available
            return available

        def __init__(self):
            type(self).constructed += 1
            if construct_error is not None:
                raise construct_error

        def compute_psi_value(self, geometry, materials, **kwargs):
            type(self).calls.append((geometry, materials, kwargs))
            if compute_error is not None:
                raise compute_error
            if result is not None:
                return result
            return _Result(flux(geometry, materials, kwargs) if flux else 0.0)

    FakeBridge.calls = []
    return FakeBridge


def install_bridge(monkeypatch, bridge) -> None:
    """Make ``from pelorand.core.fem_thermal_2d import ThermalBridge2D`` give ``bridge``."""
    from pelorand.core import fem_thermal_2d

    monkeypatch.setattr(fem_thermal_2d, "ThermalBridge2D", bridge)
