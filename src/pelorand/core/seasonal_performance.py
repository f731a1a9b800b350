"""Seasonal performance metrics of heat pumps and air conditioners.

EU energy label of a heat-pump space heater from its seasonal coefficient of
performance (SCOP, rated by EN 14825):

* seasonal space heating energy efficiency, Commission Regulation (EU)
  No 813/2013, Annex III: eta_s = SCOP / CC x 100 - F(1), with the
  conversion coefficient CC = 2.5 and the temperature-control correction
  F(1) = 3 %; the further 5 % correction F(2) of water- and brine-source
  units is not applied (air-source plant);
* label classes of Commission Delegated Regulation (EU) No 811/2013,
  Annex II, Table 1 (space heaters other than low-temperature heat pumps,
  i.e. the medium-temperature application).

Seasonal ratios over temperature bins (records with ``hours``,
``load_fraction`` and ``cop_at_bin``, the steady-state COP at the bin):

* ``scop(bins_heating, bins_cooling=None, design_capacity_kw=..., part_load_factor=0.9,
  controls_factor=1.0)``: EN 14825 bin weighting, SCOP_on = sum(h_j Ph(T_j)) /
  sum(h_j Ph(T_j) / COP_bin(T_j)) with Ph(T_j) = design capacity x load
  fraction, over the caller's bins (a city's year rather than the standard's
  reference season). COP_bin is the steady-state COP times the seasonal
  part-load factor (the ratio of cyclic to steady efficiency) and a controls
  factor (1.0: controls as tested). Off-mode, standby and crankcase-heater
  consumption and electric back-up heat are not counted (no data for them).
  The cooling SCOP (SEER in EN 14825 terms) is formed the same way. A season
  with no demand has a ratio of None, and then no label.
* ``seer_hspf(bins_cooling, bins_heating)``: AHRI 210/240 style SEER and HSPF
  in Btu/Wh (3.412 Btu per Wh): delivered over consumed energy, each bin's
  COP reduced by the cycling part-load factor PLF = 1 - Cd (1 - X) with the
  default Cd = 0.25 and X the bin's load fraction (capped at 1).
* ``ipvl(cops, standard="gb")``: integrated part-load value from the COPs at
  100, 75, 50 and 25 % load, weighted by GB/T 17758 for unitary air
  conditioners and heat pumps ("gb": 2.3 / 41.5 / 46.1 / 10.1 %), by
  GB 50189-2015 eq. 4.2.13 for chillers ("gb50189": 1.2 / 32.8 / 39.7 /
  26.3 %) or by AHRI 550/590 ("ahri": 1 / 42 / 45 / 12 %). The weights were
  transcribed without the standards at hand: check them against the
  published tables before relying on an IPLV.

Methods are called on the class: ``SeasonalPerformance.eu_energy_label(scop)``.
"""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Callable, Iterable, Optional

__all__ = ["SeasonalPerformance", "ScopResult", "EU_LABEL_SCALE", "IPLV_WEIGHTS", "BTU_PER_WH"]

BTU_PER_WH = 3.412141633  # 3600 J / 1055.05585262 J (International Table Btu)
AHRI_DEFAULT_CD = 0.25  # AHRI 210/240 default cycling degradation coefficient

# standard -> (part-load ratio, weight) at 100, 75, 50 and 25 % load
IPLV_WEIGHTS: dict[str, tuple[tuple[float, float], ...]] = {
    "gb": ((1.0, 0.023), (0.75, 0.415), (0.5, 0.461), (0.25, 0.101)),  # GB/T 17758, IPLV(C)
    "gb50189": ((1.0, 0.012), (0.75, 0.328), (0.5, 0.397), (0.25, 0.263)),  # GB 50189-2015, eq. 4.2.13
    "ahri": ((1.0, 0.01), (0.75, 0.42), (0.5, 0.45), (0.25, 0.12)),  # AHRI 550/590
}


@dataclass(frozen=True)
class ScopResult:
    """Seasonal COPs of one unit over the given bins; None for a season without demand."""

    scop_h: Optional[float]
    scop_c: Optional[float]
    eu_energy_label: Optional[str]
    eta_s_heating_pct: Optional[float]
    heating_demand_kwh: float


def _number(name: str, value) -> float:
    value = float(value)
    if not math.isfinite(value):
        raise ValueError(f"{name} must be finite, got {value!r}")
    return value


def _seasonal_ratio(bins: Iterable, season: str, factor: Callable[[float], float]) -> tuple[Optional[float], float]:
    """(delivered / consumed over the bins, or None without demand; sum of hours x load fraction)."""
    delivered = consumed = 0.0
    for index, b in enumerate(bins):
        where = f"{season} bin {index}"
        hours = _number(f"{where} hours", b.hours)
        fraction = _number(f"{where} load_fraction", b.load_fraction)
        if hours < 0.0 or fraction < 0.0:
            raise ValueError(f"{where}: hours and load_fraction must be >= 0, got {hours!r} and {fraction!r}")
        demand = hours * fraction
        if demand == 0.0:
            continue
        if b.cop_at_bin is None:
            raise ValueError(f"{where} (t_out {b.t_out!r}) has a load but no COP")
        cop = _number(f"{where} cop_at_bin", b.cop_at_bin)
        if cop <= 0.0:
            raise ValueError(f"{where} cop_at_bin must be > 0, got {cop!r}")
        delivered += demand
        consumed += demand / (cop * factor(fraction))
    return (delivered / consumed if delivered > 0.0 else None), delivered

# best first
EU_LABEL_SCALE = ("A+++", "A++", "A+", "A", "B", "C", "D", "E", "F", "G")


class SeasonalPerformance:
    """Seasonal metrics of heat pumps; every method works on the class."""

    PRIMARY_ENERGY_FACTOR = 2.5  # CC, 813/2013
    TEMPERATURE_CONTROL_CORRECTION_PCT = 3.0  # F(1), 813/2013
    # lowest eta_s (%) of each class, 811/2013 Annex II Table 1; below the last: "G"
    EU_LABEL_THRESHOLDS_PCT = (
        ("A+++", 150.0),
        ("A++", 125.0),
        ("A+", 98.0),
        ("A", 90.0),
        ("B", 82.0),
        ("C", 75.0),
        ("D", 36.0),
        ("E", 34.0),
        ("F", 30.0),
    )

    @classmethod
    def seasonal_heating_efficiency_pct(cls, scop: float) -> float:
        """eta_s in % of a heat pump of the given SCOP (>= 0)."""
        value = float(scop)
        if not math.isfinite(value) or value < 0.0:
            raise ValueError(f"scop must be a finite value >= 0, got {value!r}")
        return value / cls.PRIMARY_ENERGY_FACTOR * 100.0 - cls.TEMPERATURE_CONTROL_CORRECTION_PCT

    @classmethod
    def eu_energy_label(cls, scop: float) -> str:
        """EU energy label ("A+++" ... "G") of a heat-pump space heater of the given SCOP."""
        eta_s = cls.seasonal_heating_efficiency_pct(scop)
        for label, lowest in cls.EU_LABEL_THRESHOLDS_PCT:
            if eta_s >= lowest:
                return label
        return "G"

    @classmethod
    def scop(
        cls,
        bins_heating,
        bins_cooling=None,
        *,
        design_capacity_kw: float,
        part_load_factor: float = 0.9,
        controls_factor: float = 1.0,
    ) -> ScopResult:
        """Heating and cooling SCOP over the bins, and the EU label of the heating SCOP."""
        capacity = _number("design_capacity_kw", design_capacity_kw)
        plf = _number("part_load_factor", part_load_factor)
        controls = _number("controls_factor", controls_factor)
        if capacity <= 0.0:
            raise ValueError(f"design_capacity_kw must be > 0, got {capacity!r}")
        if not 0.0 < plf <= 1.0:
            raise ValueError(f"part_load_factor must lie in (0, 1], got {plf!r}")
        if controls <= 0.0:
            raise ValueError(f"controls_factor must be > 0, got {controls!r}")
        factor = lambda fraction: plf * controls  # noqa: E731
        scop_h, demand = _seasonal_ratio(bins_heating, "heating", factor)
        scop_c = None if bins_cooling is None else _seasonal_ratio(bins_cooling, "cooling", factor)[0]
        return ScopResult(
            scop_h=scop_h,
            scop_c=scop_c,
            eu_energy_label=None if scop_h is None else cls.eu_energy_label(scop_h),
            eta_s_heating_pct=None if scop_h is None else cls.seasonal_heating_efficiency_pct(scop_h),
            heating_demand_kwh=demand * capacity,
        )

    @classmethod
    def seer_hspf(
        cls, bins_cooling, bins_heating, cycling_loss_coefficient: float = AHRI_DEFAULT_CD
    ) -> tuple[Optional[float], Optional[float]]:
        """(SEER, HSPF) in Btu/Wh over the cooling and heating bins; None for a season without demand."""
        cd = _number("cycling_loss_coefficient", cycling_loss_coefficient)
        if not 0.0 <= cd < 1.0:
            raise ValueError(f"cycling_loss_coefficient must lie in [0, 1), got {cd!r}")
        factor = lambda fraction: 1.0 - cd * (1.0 - min(fraction, 1.0))  # noqa: E731
        eer, _ = _seasonal_ratio(bins_cooling, "cooling", factor)
        cop, _ = _seasonal_ratio(bins_heating, "heating", factor)
        return (None if eer is None else eer * BTU_PER_WH, None if cop is None else cop * BTU_PER_WH)

    @classmethod
    def ipvl(cls, cops, standard: str = "gb") -> float:
        """Integrated part-load value of the COPs keyed by part-load ratio 1.0, 0.75, 0.5 and 0.25."""
        if not isinstance(standard, str) or standard not in IPLV_WEIGHTS:
            raise ValueError(f"unknown IPLV standard {standard!r}; supported: {', '.join(IPLV_WEIGHTS)}")
        total = 0.0
        for ratio, weight in IPLV_WEIGHTS[standard]:
            if ratio not in cops:
                raise ValueError(f"IPLV needs the COP at part-load ratio {ratio!r}; got ratios {list(cops)!r}")
            cop = _number(f"COP at part-load ratio {ratio!r}", cops[ratio])
            if cop <= 0.0:
                raise ValueError(f"COP at part-load ratio {ratio!r} must be > 0, got {cop!r}")
            total += weight * cop
        return total
