"""Annual carbon emissions and electricity cost of a building's energy use.

``carbon_cost_summary(annual_kwh, peak_kw)`` turns a year's electricity use
(kWh) and its peak electrical demand (kW) into tonnes of CO2 and a yearly
bill in yuan under a two-part commercial tariff.

Values:

* grid emission factor 0.5306 kgCO2/kWh: the national average electricity
  CO2 emission factor for 2023 published by the Ministry of Ecology and
  Environment and the National Bureau of Statistics of China (announcement
  on the 2023 electricity CO2 emission factors; 2022: 0.5366, 2021: 0.5568);
* energy price 0.80 yuan/kWh and demand charge 48 yuan per kW of monthly
  maximum demand: the two-part tariff for industrial and commercial users
  supplied at 1-10 kV in Beijing (municipal development and reform
  commission price schedule), the energy price taken as a flat average over
  the time-of-use periods, rounded.  Transcribed by hand: check against the
  current schedule before relying on a bill.

The peak demand is charged in each of the 12 months of the year.
"""

from __future__ import annotations

import math

__all__ = ["GRID_EMISSION_FACTOR_KG_PER_KWH", "ENERGY_PRICE_YUAN_PER_KWH", "DEMAND_CHARGE_YUAN_PER_KW_MONTH",
           "carbon_cost_summary"]

GRID_EMISSION_FACTOR_KG_PER_KWH = 0.5306
ENERGY_PRICE_YUAN_PER_KWH = 0.80
DEMAND_CHARGE_YUAN_PER_KW_MONTH = 48.0
_MONTHS = 12


def _non_negative(name: str, value) -> float:
    value = float(value)
    if not math.isfinite(value) or value < 0.0:
        raise ValueError(f"{name} must be a finite value >= 0, got {value!r}")
    return value


def carbon_cost_summary(annual_kwh: float, peak_kw: float) -> dict:
    """Carbon (tonnes CO2 per year) and cost (yuan per year) of ``annual_kwh`` of
    electricity drawn with a peak demand of ``peak_kw``.

    Returns a new dict: "annual_energy_kwh", "peak_demand_kw",
    "annual_carbon_tonne" ({"total_tonne", "grid_factor_kg_per_kwh"}),
    "annual_energy_cost_yuan", "annual_demand_cost_yuan", "annual_total_cost_yuan".
    """
    energy = _non_negative("annual_kwh", annual_kwh)
    peak = _non_negative("peak_kw", peak_kw)
    energy_cost = energy * ENERGY_PRICE_YUAN_PER_KWH
    demand_cost = peak * DEMAND_CHARGE_YUAN_PER_KW_MONTH * _MONTHS
    return {
        "annual_energy_kwh": energy,
        "peak_demand_kw": peak,
        "annual_carbon_tonne": {
            "total_tonne": energy * GRID_EMISSION_FACTOR_KG_PER_KWH / 1000.0,
            "grid_factor_kg_per_kwh": GRID_EMISSION_FACTOR_KG_PER_KWH,
        },
        "annual_energy_cost_yuan": energy_cost,
        "annual_demand_cost_yuan": demand_cost,
        "annual_total_cost_yuan": energy_cost + demand_cost,
    }
