"""Single-stage vapour-compression cycle of a heat pump, and the refrigerant GWP check.

``VaporCompressionCycle(refrigerant).solve(T_evap, T_cond, ...)`` solves the
ideal single-stage cycle with a real compressor:

1. compressor suction: saturated vapour at the evaporating pressure
   (the dew pressure at ``T_evap``), superheated by ``superheat`` K;
2. compressor discharge at the condensing pressure (the bubble pressure at
   ``T_cond``): isentropic enthalpy rise divided by ``eta_isentropic``;
3. condenser outlet: liquid at the condensing pressure, subcooled by
   ``subcooling`` K (saturated liquid at 0 K);
4. expansion valve: isenthalpic to the evaporating pressure.

Temperatures are degC at the interface. Refrigerant properties come from
CoolProp's Helmholtz-energy equations of state (blends such as R410A as
CoolProp's pseudo-pure fluids, whose dew and bubble temperatures coincide);
each thread keeps one low-level ``AbstractState`` per refrigerant, so a
solve costs about a hundred microseconds and cycles solved in different
threads never share a state. CoolProp itself is imported at the first solve
(loading its fluid library takes seconds), so importing this module,
building a cycle and the GWP check stay cheap.

With ``Q_evap`` (evaporator duty, kW) the result carries absolute
capacities and power; without it the duty is 1 kW, so capacities and power
are per kW of cooling and only their ratios mean anything.

A point the cycle cannot represent (evaporating at or above condensing, a
saturation temperature outside the fluid's range, condensing at or above
the critical temperature: no transcritical cycles here, a property call
CoolProp cannot solve) raises :class:`RefrigerantError`. Arguments that
describe no machine (NaN, a negative superheat, an efficiency outside
(0, 1], a duty <= 0) raise ``ValueError``.

``gwp_check(refrigerant)``: the 100-year global warming potential of IPCC
AR5 (WG I, Chapter 8, Appendix 8.A, Table 8.A.1, without climate-carbon
feedback) and the 750 limit of Regulation (EU) No 517/2014, Annex III,
item 15 (single split air-conditioning systems with less than 3 kg of
fluorinated gas, from 1 January 2025). Blends are mass-weighted means of
their components (ASHRAE Standard 34 compositions).
"""

from __future__ import annotations

import math
import threading
from dataclasses import asdict, dataclass
from typing import Optional

__all__ = [
    "RefrigerantError",
    "VaporCompressionCycle",
    "CycleResult",
    "REFRIGERANTS",
    "GWP_LIMIT",
    "gwp_check",
]

_K = 273.15


class RefrigerantError(RuntimeError):
    """A cycle point the refrigerant's cycle cannot be solved for."""


@dataclass(frozen=True)
class _Refrigerant:
    coolprop_name: str
    gwp_100: float
    gwp_basis: str


_AR5 = "IPCC AR5 WG I Table 8.A.1, 100-year"
_AR5_BLEND = _AR5 + ", mass-weighted over the ASHRAE 34 composition"

# name -> CoolProp fluid and GWP (100-year). AR5 component values: HFC-32 677,
# HFC-125 3170, HFC-134a 1300, HFC-143a 4800, HFO-1234yf and HFO-1234ze(E) < 1.
REFRIGERANTS: dict[str, _Refrigerant] = {
    "R32": _Refrigerant("R32", 677.0, _AR5),
    "R410A": _Refrigerant("R410A", 1924.0, _AR5_BLEND + " R32/R125 50/50"),
    "R407C": _Refrigerant("R407C", 1624.0, _AR5_BLEND + " R32/R125/R134a 23/25/52"),
    "R404A": _Refrigerant("R404A", 3943.0, _AR5_BLEND + " R125/R143a/R134a 44/52/4"),
    "R507A": _Refrigerant("R507A", 3985.0, _AR5_BLEND + " R125/R143a 50/50"),
    "R134a": _Refrigerant("R134a", 1300.0, _AR5),
    "R1234yf": _Refrigerant("R1234yf", 1.0, _AR5 + " (< 1; the bound is given)"),
    "R1234ze(E)": _Refrigerant("R1234ze(E)", 1.0, _AR5 + " (< 1; the bound is given)"),
    "R744": _Refrigerant("CarbonDioxide", 1.0, "reference gas of the GWP scale"),
    "R290": _Refrigerant("n-Propane", 0.02, "IPCC AR6 WG I Table 7.SM.7, 100-year (AR5 lists no value)"),
}

GWP_LIMIT = 750.0
_GWP_LIMIT_BASIS = ("Regulation (EU) No 517/2014 Annex III item 15: single split air-conditioning systems "
                    "with less than 3 kg of fluorinated gas, from 1 January 2025")

# Per thread: CoolProp fluid name -> (AbstractState, T_critical degC, T_min degC).
# A state is set and then read back within one solve, so a state shared
# between threads would hand one thread the other's pressures and enthalpies.
_THREAD = threading.local()


def _lookup(refrigerant) -> _Refrigerant:
    if not isinstance(refrigerant, str) or refrigerant not in REFRIGERANTS:
        raise ValueError(f"unknown refrigerant {refrigerant!r}; supported: {', '.join(REFRIGERANTS)}")
    return REFRIGERANTS[refrigerant]


def _coolprop():
    import CoolProp  # noqa: PLC0415 (see the module docstring)

    return CoolProp


def _state(fluid: str):
    """This thread's CoolProp state of a fluid with its critical and lowest temperatures (degC)."""
    states = getattr(_THREAD, "states", None)
    if states is None:
        states = _THREAD.states = {}
    entry = states.get(fluid)
    if entry is None:
        state = _coolprop().AbstractState("HEOS", fluid)
        entry = states[fluid] = (state, state.T_critical() - _K, state.Tmin() - _K)
    return entry


def _finite(name: str, value) -> float:
    value = float(value)
    if not math.isfinite(value):
        raise ValueError(f"{name} must be finite, got {value!r}")
    return value


@dataclass(frozen=True)
class CycleResult:
    """One solved cycle point. Enthalpies in kJ/kg, pressures in kPa, powers in kW."""

    refrigerant: str
    T_evap: float
    T_cond: float
    p_evap_kpa: float
    p_cond_kpa: float
    h_suction: float
    h_discharge: float
    h_liquid: float
    mass_flow_kg_s: float
    cooling_capacity_kw: float
    heating_capacity_kw: float
    compressor_power_kw: float
    cop: float  # cooling COP (EER), cooling capacity / compressor power
    cop_heating: float  # heating capacity / compressor power

    def to_dict(self) -> dict:
        return asdict(self)


class VaporCompressionCycle:
    """Single-stage cycle of one refrigerant (see the module docstring)."""

    def __init__(self, refrigerant: str) -> None:
        entry = _lookup(refrigerant)
        self.refrigerant = refrigerant
        self._fluid = entry.coolprop_name

    def __repr__(self) -> str:
        return f"VaporCompressionCycle({self.refrigerant!r})"

    def solve(
        self,
        T_evap: float,
        T_cond: float,
        superheat: float = 5.0,
        subcooling: float = 3.0,
        eta_isentropic: float = 0.7,
        Q_evap: Optional[float] = None,
    ) -> CycleResult:
        """Solve the cycle between ``T_evap`` and ``T_cond`` (degC); ``Q_evap`` in kW (default 1 kW)."""
        t_evap = _finite("T_evap", T_evap)
        t_cond = _finite("T_cond", T_cond)
        sh = _finite("superheat", superheat)
        sc = _finite("subcooling", subcooling)
        eta = _finite("eta_isentropic", eta_isentropic)
        duty = 1.0 if Q_evap is None else _finite("Q_evap", Q_evap)
        if sh < 0.0:
            raise ValueError(f"superheat must be >= 0 K, got {sh!r}")
        if sc < 0.0:
            raise ValueError(f"subcooling must be >= 0 K, got {sc!r}")
        if not 0.0 < eta <= 1.0:
            raise ValueError(f"eta_isentropic must lie in (0, 1], got {eta!r}")
        if duty <= 0.0:
            raise ValueError(f"Q_evap must be > 0 kW, got {duty!r}")
        name = self.refrigerant
        _, t_critical, t_min = _state(self._fluid)
        if t_evap >= t_cond:
            raise RefrigerantError(f"{name}: T_evap = {t_evap!r} °C must be below T_cond = {t_cond!r} °C")
        if t_cond >= t_critical:
            raise RefrigerantError(f"{name}: T_cond = {t_cond!r} °C is at or above the critical temperature "
                                   f"{t_critical:.1f} °C (transcritical cycles are not modelled)")
        if t_evap <= t_min:
            raise RefrigerantError(f"{name}: T_evap = {t_evap!r} °C is at or below the fluid's lowest temperature "
                                   f"{t_min:.1f} °C")
        try:
            states = self._states(t_evap, t_cond, sh, sc, eta)
        except ValueError as exc:  # CoolProp's failure to converge or to leave the two-phase dome
            raise RefrigerantError(f"{name}: no cycle at T_evap = {t_evap!r} °C, T_cond = {t_cond!r} °C: {exc}") from exc
        p_evap, p_cond, h1, h2, h3 = states
        q_evap = h1 - h3
        work = h2 - h1
        if not (q_evap > 0.0 and work > 0.0):
            raise RefrigerantError(f"{name}: no refrigerating effect at T_evap = {t_evap!r} °C, "
                                   f"T_cond = {t_cond!r} °C")
        mass_flow = duty / q_evap
        power = mass_flow * work
        heating = duty + power
        return CycleResult(
            refrigerant=name, T_evap=t_evap, T_cond=t_cond, p_evap_kpa=p_evap / 1e3, p_cond_kpa=p_cond / 1e3,
            h_suction=h1, h_discharge=h2, h_liquid=h3, mass_flow_kg_s=mass_flow,
            cooling_capacity_kw=duty, heating_capacity_kw=heating, compressor_power_kw=power,
            cop=duty / power, cop_heating=heating / power,
        )

    def _states(self, t_evap, t_cond, superheat, subcooling, eta):
        CoolProp = _coolprop()
        s = _state(self._fluid)[0]
        s.update(CoolProp.QT_INPUTS, 1.0, t_evap + _K)
        p_evap = s.p()
        s.update(CoolProp.QT_INPUTS, 0.0, t_cond + _K)
        p_cond = s.p()
        h3 = s.hmass() / 1e3
        if subcooling > 0.0:
            s.update(CoolProp.PT_INPUTS, p_cond, t_cond - subcooling + _K)
            h3 = s.hmass() / 1e3
        if superheat > 0.0:
            s.update(CoolProp.PT_INPUTS, p_evap, t_evap + superheat + _K)
        else:
            s.update(CoolProp.PQ_INPUTS, p_evap, 1.0)
        h1, s1 = s.hmass() / 1e3, s.smass()
        s.update(CoolProp.PSmass_INPUTS, p_cond, s1)
        h2 = h1 + (s.hmass() / 1e3 - h1) / eta
        return p_evap, p_cond, h1, h2, h3


def gwp_check(refrigerant: str) -> dict:
    """100-year GWP of a refrigerant and whether it is below the EU 750 limit."""
    entry = _lookup(refrigerant)
    return {
        "refrigerant": refrigerant,
        "gwp_100yr": entry.gwp_100,
        "gwp_basis": entry.gwp_basis,
        "gwp_limit": GWP_LIMIT,
        "below_limit": entry.gwp_100 < GWP_LIMIT,
        "limit_basis": _GWP_LIMIT_BASIS,
    }
