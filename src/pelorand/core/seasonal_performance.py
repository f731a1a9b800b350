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

Methods are called on the class: ``SeasonalPerformance.eu_energy_label(scop)``.
"""

from __future__ import annotations

import math

__all__ = ["SeasonalPerformance", "EU_LABEL_SCALE"]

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
