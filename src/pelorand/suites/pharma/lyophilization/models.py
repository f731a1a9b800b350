"""Primary drying of one vial: ``LyophilizationModel(inputs).run()``.

A quasi-steady single-vial model of the standard form. At every moment the heat
reaching the sublimation front equals the latent heat of the vapour leaving it:

    heat    Q = Kv·A_v·(T_shelf − T_bottom) = k_ice·A_p·(T_bottom − T_front)/L
    mass    ṁ = A_p·(p_ice(T_front) − P)/Rp          (0 when p_ice(T_front) ≤ P)
    balance Q = ΔH_s·ṁ

with A_v the vial's outer bottom area (``vial_area``), A_p the product
cross-section (``product_area``), L the frozen height left, k_ice 2.45 W/(m·K),
ΔH_s 2.84e6 J/kg and p_ice the IAPWS 2011 sublimation pressure. The front
temperature is the root of the balance; the front never rises above 0 °C (a
shelf warm enough to push it there melts ice instead, which the meltback check
reports). When the ice cannot sublime (p_ice(T_shelf) ≤ P) the frozen product
follows the shelf.

- Kv (W/(m²·K), per vial area): ``kv_coefficients`` (KC, KP, KD) give
  KC + KP·P/(1 + KD·P); without them the vial's Kv(P) of
  ``pelorand.core.dobrek`` (contact, gas and radiation conductances of a tubing
  vial in nitrogen, at the mean of shelf and vial-bottom temperature) acts in
  series with the shelf-side coefficient ``h_shelf``: 1/Kv = 1/Kv_vial + 1/h_shelf.
- Rp (m/s): ``product_resistance`` (R0, A1, A2) give R0 + A1·X/(1 + A2·X) for a
  dried layer X m thick; without them Rp = (T_front + 273.16)·461.5·X/K_eff, K_eff
  the vapour permeability of ``pelorand.core.porous_media`` for the cake's pore
  radius, porosity and tortuosity at the front temperature (chamber pressure
  floored at 1 Pa).

Ice inventory. The fill is ``fill_height`` of solution (``fill_volume`` /
``product_area`` when it is None) holding ``solids_concentration_kg_m3`` of
solids of density ``dried_layer_solid_density``. Solids and water are taken to
keep their own volumes, so a cubic metre of solution holds
w = 1000·(1 − c_s/ρ_s) kg of water; frozen, that water occupies w/917 m³ (ice
is lighter than water), and the frozen product is

    H = fill height · (w/917 + c_s/ρ_s)      high,   holding   w·fill height   kg of ice per m².

For 5 % sucrose this is 0.97 kg of water per litre of solution and an 8.8 %
taller frozen layer than the liquid fill. The published results of a classic
validation case move by several per cent with this rule; with it the model
reproduces them (6.68 h against 6.66 h of primary drying, highest front
temperature −14.78 °C against −14.77 °C).

Time. Profiles are (minute, value) points, piecewise linear and held after the
last point (see ``pelorand.config.pharma_schemas``). Time advances in steps of
at most ``dt_max`` seconds that also end at every profile point; a step holds
the shelf temperature and chamber pressure of its start, so ramps are followed
step by step. Within a step the front moves through the ``n_nodes`` equally
spaced nodes of the frozen layer, its rate solved afresh at every node it
reaches, so the front stays accurate however long the step. The state at the
start of every step is recorded (one entry of each series), and so is the
state at the end of drying (the front at the vial bottom). The run ends when
the last ice is gone (``primary_drying_end_time``, s) or at the horizon: the
last profile point, but not before 48 h. A run that reaches the horizon with
ice left returns the horizon as its end time, with ``metadata["finished"]``
False and the ice left in ``metadata["residual_ice_fraction"]``; its last
recorded state is the start of its last step, so a last profile jump (to
secondary drying, say) never acts on it.

Safety. ``metadata["primary_safety_summary"]`` counts the recorded states (the
start of every step, and the end of drying) in which:
"collapse": the front is above ``collapse_temperature``;
"meltback": the vial bottom is above ``meltback_temperature``;
"condenser_overload": the batch's sublimation rate (``n_vials`` vials) exceeds
``condenser_capacity`` kg/s;
"choked_flow": the batch's rate exceeds the sonic mass flow of water vapour
(γ = 1.33) through a duct of ``duct_diameter`` at the chamber pressure and the
vapour's temperature at the front. An infinite limit switches its check off.

Logging: each run logs one warning on this module's logger (the outcome and the
violation counts) and one on "pelorand.core.moving_boundary" (the front
tracking). Design-space scans silence both.
"""

from __future__ import annotations

import logging

from pelorand.config.pharma_schemas import LyophilizationResult
from pelorand.suites.pharma.lyophilization import _drying

__all__ = ["LyophilizationModel"]

_LOG = logging.getLogger(__name__)
_SOLVER_LOG = logging.getLogger("pelorand.core.moving_boundary")

CONSTRAINT_NAMES = ("collapse", "meltback", "condenser_overload", "choked_flow")
_MIN_HORIZON_S = 48.0 * 3600.0


def _profile(points, what: str) -> tuple[list[float], list[float]]:
    times, values = [], []
    for time, value in points:
        times.append(float(time) * 60.0)
        values.append(float(value))
    if not times:
        raise ValueError(f"{what} needs at least one (time, value) point.")
    return times, values


def frozen_product(inputs) -> tuple[float, float]:
    """(frozen height m, kg of ice per m³ of frozen product) of the input's fill (see the module docstring)."""
    fill_height = inputs.fill_height
    fill_height = float(inputs.fill_volume) / float(inputs.product_area) if fill_height is None else float(fill_height)
    solids_fraction = float(inputs.solids_concentration_kg_m3) / float(inputs.dried_layer_solid_density)
    if not 0.0 <= solids_fraction < 1.0:
        raise ValueError(
            "Solids concentration must be below the solid density; got "
            f"{float(inputs.solids_concentration_kg_m3)!r} kg/m³ of solids of density "
            f"{float(inputs.dried_layer_solid_density)!r} kg/m³."
        )
    water = _drying.WATER_DENSITY * (1.0 - solids_fraction)
    expansion = water / _drying.ICE_DENSITY + solids_fraction
    return fill_height * expansion, water / expansion


def _triple(value):
    return None if value is None else tuple(float(v) for v in value)


class LyophilizationModel:
    """Primary-drying model of one vial for a ``LyophilizationInput`` (see the module docstring)."""

    def __init__(self, inputs):
        self.inputs = inputs

    def run(self) -> LyophilizationResult:
        """Simulate primary drying under the input's profiles; the result's metadata holds the safety summary."""
        x = self.inputs
        shelf_t, shelf_v = _profile(x.shelf_temperature_profile, "Shelf-temperature profile")
        pressure_t, pressure_v = _profile(x.chamber_pressure_profile, "Chamber-pressure profile")
        horizon = max(shelf_t[-1], pressure_t[-1], _MIN_HORIZON_S)
        height, ice_density = frozen_product(x)
        product_area = float(x.product_area)
        pore_radius = float(x.dried_layer_pore_radius)
        porosity = float(x.dried_layer_porosity)
        tortuosity = float(x.dried_layer_tortuosity)
        n_nodes = int(x.n_nodes)
        if not 2 <= n_nodes <= _drying.MAX_NODES:  # also keeps it within a C++ integer
            raise ValueError(f"Node count n_nodes must be in [2, {_drying.MAX_NODES}]; got {n_nodes}.")
        dt_max = float(x.dt_max)
        kv = _triple(x.kv_coefficients)
        rp = _triple(x.product_resistance)
        (time, x_front, pressure, t_front, t_bottom, rate, end_time, finished, counts, n_steps) = (
            _drying.primary_drying(
                shelf_t, shelf_v, pressure_t, pressure_v, horizon, dt_max, n_nodes, float(x.vial_area),
                product_area, height, ice_density, kv, float(x.h_shelf), rp, pore_radius, porosity, tortuosity,
                float(x.collapse_temperature), float(x.meltback_temperature), float(x.n_vials),
                float(x.condenser_capacity), float(x.duct_diameter),
            )
        )
        summary = dict(zip(CONSTRAINT_NAMES, counts))
        residual = 0.0 if finished else max(1.0 - float(x_front[-1]) / height, 0.0)
        metadata = {
            "vial_cross_section_m2": product_area,
            "dried_layer_pore_radius_m": pore_radius,
            "dried_layer_porosity": porosity,
            "dried_layer_tortuosity": tortuosity,
            "primary_safety_summary": summary,
            "finished": finished,
            "residual_ice_fraction": residual,
            "horizon_s": horizon,
            "frozen_height_m": height,
            "ice_mass_kg": ice_density * height * product_area,
            "max_front_temperature_C": float(t_front.max()),
            "max_bottom_temperature_C": float(t_bottom.max()),
            "kv_model": "kv_coefficients" if kv is not None else "vial Kv(P) in series with h_shelf",
            "rp_model": "product_resistance" if rp is not None else "pore structure",
            "n_nodes": n_nodes,
            "dt_max_s": dt_max,
            "n_steps": n_steps,
        }
        outcome = f"finished after {end_time / 3600.0:.2f} h" if finished else (
            f"not finished at the {horizon / 3600.0:.1f} h horizon ({100.0 * residual:.1f} % of the ice left)"
        )
        _LOG.warning("Primary drying %s; steps violating collapse %d, meltback %d, condenser_overload %d, "
                     "choked_flow %d.", outcome, *counts)
        _SOLVER_LOG.warning("Sublimation front tracked over %d nodes in %d steps of at most %s s; highest front "
                            "temperature %.2f °C.", n_nodes, n_steps, dt_max, metadata["max_front_temperature_C"])
        return LyophilizationResult(
            time=time, X_front=x_front, chamber_pressure_actual=pressure, T_front=t_front, T_bottom=t_bottom,
            sublimation_rate=rate, primary_drying_end_time=end_time, metadata=metadata,
        )
