"""Hourly weather years of Chinese cities and temperature-bin tables.

A weather year is generated deterministically from the city's published
monthly climate normals (mean temperature, mean daily range, relative
humidity, sunshine fraction) and its latitude:

* daily mean temperature = the normals interpolated through the year plus a
  seeded AR(1) day-to-day anomaly (larger in winter), re-centred so that each
  month keeps its normal mean;
* hourly temperature follows the ASHRAE fraction-of-daily-range profile
  (minimum near 05:00, maximum near 15:00 solar time);
* relative humidity keeps the day's vapour pressure constant, calibrated so
  that the daily mean RH equals the monthly normal;
* global horizontal irradiance = daily clearness index x extraterrestrial
  irradiance at mid-hour, zero with the sun below the horizon.  The monthly
  clearness index comes from the sunshine fraction by the Angstrom-Prescott
  relation with the FAO-56 coefficients (0.25 + 0.50 S/S0).

Hours are solar time; day 0 is 1 January; a year has 365 days (8760 h).
Climate scenarios shift the temperatures uniformly and keep the relative
humidity, so absolute humidity rises with warming.

City and scenario names are keys of fixed registries, never paths.
"""

from __future__ import annotations

import math
from dataclasses import dataclass
from functools import lru_cache
from typing import Callable, Optional, Sequence

import numpy as np

from pelorand.core._sun_geometry import extraterrestrial_normal_w_m2, solar_declination_deg, sun_position
from pelorand.core.psychrometrics import saturated_vapor_pressure

__all__ = [
    "Bin",
    "WeatherData",
    "WeatherDataError",
    "CITIES",
    "CLIMATE_SCENARIOS",
    "load_city",
    "solar_declination_deg",
    "sun_position",
    "extraterrestrial_normal_w_m2",
]

HOURS_PER_YEAR = 8760
SOLAR_CONSTANT_W_M2 = 1367.0


class WeatherDataError(ValueError):
    """Unknown city or scenario, or inconsistent weather arrays."""


@dataclass
class Bin:
    """One outdoor-temperature bin: temperature (degC), hours in the bin, part-load fraction,
    and the machine's COP at the bin (None until a heat-pump simulation fills it)."""

    t_out: float
    hours: float
    load_fraction: float
    cop_at_bin: Optional[float] = None


@dataclass(frozen=True)
class _City:
    lat: float
    lon: float
    elevation_m: float
    gb_zone: str
    ashrae_zone: str
    t_mean: tuple[float, ...]  # monthly mean dry-bulb, degC
    t_range: tuple[float, ...]  # monthly mean daily range, K
    rh: tuple[float, ...]  # monthly mean relative humidity, %
    sunshine: tuple[float, ...]  # monthly sunshine fraction S/S0
    anomaly_std: tuple[float, float]  # day-to-day std of daily mean, K: (mid-winter, mid-summer)
    seed: int


# Monthly normals of the China Meteorological Administration (1981-2010),
# rounded as tabulated in public climate summaries; design-day spread tuned
# so that the generated extremes match the published design conditions.
CITIES: dict[str, _City] = {
    "harbin": _City(
        45.75, 126.77, 142.0, "severe_cold", "7",
        (-17.6, -12.6, -3.0, 7.2, 14.9, 20.6, 23.1, 21.4, 15.0, 6.0, -4.8, -14.6),
        (11.0, 12.5, 12.0, 12.5, 12.5, 11.0, 9.0, 9.5, 11.5, 11.5, 10.0, 10.0),
        (70, 65, 55, 47, 51, 63, 76, 78, 70, 62, 65, 71),
        (0.58, 0.64, 0.63, 0.56, 0.55, 0.53, 0.49, 0.52, 0.59, 0.59, 0.56, 0.54),
        (5.0, 2.6), 1101,
    ),
    "beijing": _City(
        39.93, 116.28, 55.0, "cold", "4A",
        (-3.1, 0.3, 6.7, 14.8, 20.8, 24.9, 26.7, 25.5, 20.8, 13.7, 5.0, -0.9),
        (10.5, 11.0, 12.0, 12.5, 12.0, 11.0, 8.5, 8.5, 10.0, 11.0, 10.5, 10.0),
        (44, 44, 46, 46, 53, 61, 75, 77, 68, 61, 57, 49),
        (0.64, 0.63, 0.61, 0.60, 0.62, 0.56, 0.46, 0.51, 0.61, 0.63, 0.61, 0.62),
        (3.3, 2.5), 1102,
    ),
    "shanghai": _City(
        31.40, 121.45, 4.0, "hot_summer_cold_winter", "3A",
        (4.8, 6.6, 10.0, 15.5, 20.8, 24.5, 28.6, 28.3, 24.8, 19.7, 13.7, 7.5),
        (6.5, 6.5, 7.5, 8.0, 8.0, 6.5, 7.0, 6.5, 6.5, 7.0, 7.5, 7.0),
        (74, 75, 74, 72, 72, 79, 77, 78, 76, 72, 73, 71),
        (0.39, 0.37, 0.38, 0.42, 0.43, 0.33, 0.52, 0.53, 0.44, 0.46, 0.42, 0.43),
        (3.5, 2.3), 1103,
    ),
    "guangzhou": _City(
        23.13, 113.32, 41.0, "hot_summer_warm_winter", "2A",
        (13.9, 15.2, 18.1, 22.4, 25.9, 27.8, 28.8, 28.6, 27.5, 24.9, 20.3, 15.3),
        (8.0, 7.0, 6.0, 6.0, 6.5, 6.5, 7.5, 7.0, 7.5, 8.0, 8.5, 8.5),
        (72, 77, 82, 83, 83, 84, 81, 81, 78, 72, 70, 68),
        (0.37, 0.22, 0.18, 0.21, 0.31, 0.37, 0.50, 0.48, 0.48, 0.55, 0.52, 0.48),
        (3.8, 1.6), 1104,
    ),
    "kunming": _City(
        25.02, 102.68, 1891.0, "mild", "3A",
        (8.9, 10.9, 14.2, 17.6, 20.2, 20.6, 20.2, 19.9, 18.6, 15.8, 12.0, 8.8),
        (14.0, 14.5, 14.5, 13.0, 11.0, 8.0, 7.0, 7.0, 7.5, 8.5, 11.0, 13.0),
        (68, 61, 57, 57, 65, 78, 82, 83, 81, 80, 77, 74),
        (0.71, 0.73, 0.72, 0.68, 0.55, 0.33, 0.31, 0.37, 0.35, 0.42, 0.56, 0.65),
        (2.2, 1.2), 1105,
    ),
}

# scenario -> uniform warming in K relative to the 1981-2010 normals
# (mid-century East-Asia warming of the IPCC AR6 SSP2-4.5 and SSP5-8.5 pathways, rounded)
CLIMATE_SCENARIOS: dict[str, float] = {
    "baseline": 0.0,
    "ssp245_2050": 1.6,
    "ssp585_2050": 2.3,
}

# ASHRAE fraction of the daily range below the daily maximum, hour 0 = 00:00-01:00
_RANGE_FRACTION = np.array(
    [0.87, 0.92, 0.96, 0.99, 1.00, 0.98, 0.93, 0.84, 0.71, 0.56, 0.39, 0.23,
     0.11, 0.03, 0.00, 0.03, 0.10, 0.21, 0.34, 0.47, 0.58, 0.68, 0.76, 0.82]
)
_DAYS_IN_MONTH = np.array([31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31])
_MONTH_OF_DAY = np.repeat(np.arange(12), _DAYS_IN_MONTH)
_AR1 = 0.7  # lag-one correlation of daily mean temperature
_KT_SPREAD = 0.12  # day-to-day standard deviation of the clearness index


# ---------------------------------------------------------------- sun geometry
# solar_declination_deg, extraterrestrial_normal_w_m2 and sun_position are
# compiled (see the imports): loads calculations ask for the sun one hour at a
# time, tens of thousands of times a year. Plain numbers (int, float, NumPy
# scalars) in every argument are computed in C++; anything else comes back to
# the NumPy forms below.


def _day_angle(day):
    return 2.0 * np.pi * np.asarray(day, dtype=float) / 365.0


def _solar_declination_array(day):
    """The array form of :func:`solar_declination_deg`."""
    g = _day_angle(day)
    dec = (0.006918 - 0.399912 * np.cos(g) + 0.070257 * np.sin(g) - 0.006758 * np.cos(2 * g)
           + 0.000907 * np.sin(2 * g) - 0.002697 * np.cos(3 * g) + 0.00148 * np.sin(3 * g))
    return np.degrees(dec)


def _extraterrestrial_normal_array(day):
    """The array form of :func:`extraterrestrial_normal_w_m2`."""
    g = _day_angle(day)
    e0 = (1.000110 + 0.034221 * np.cos(g) + 0.001280 * np.sin(g) + 0.000719 * np.cos(2 * g)
          + 0.000077 * np.sin(2 * g))
    return SOLAR_CONSTANT_W_M2 * e0


def _sun_position_array(lat_deg, day, solar_time_h):
    """The array form of :func:`sun_position`."""
    phi = np.radians(np.asarray(lat_deg, dtype=float))
    dec = np.radians(solar_declination_deg(day))
    omega = np.radians(15.0 * (np.asarray(solar_time_h, dtype=float) - 12.0))
    sin_alt = np.clip(np.sin(phi) * np.sin(dec) + np.cos(phi) * np.cos(dec) * np.cos(omega), -1.0, 1.0)
    alt = np.arcsin(sin_alt)
    denom = np.cos(alt) * np.cos(phi)
    with np.errstate(invalid="ignore", divide="ignore"):
        cos_az = np.where(np.abs(denom) > 1e-12, (np.sin(dec) - sin_alt * np.sin(phi)) / denom, 1.0)
    az = np.degrees(np.arccos(np.clip(cos_az, -1.0, 1.0)))
    az = np.where(np.sin(omega) > 0.0, 360.0 - az, az)
    return np.degrees(alt), az


# ---------------------------------------------------------------- generation
def _periodic_interp(monthly: Sequence[float]) -> np.ndarray:
    """Smooth periodic curve through the 12 mid-month values, one value per day."""
    coeffs = np.fft.rfft(np.asarray(monthly, dtype=float))
    mid_month = np.cumsum(_DAYS_IN_MONTH) - _DAYS_IN_MONTH / 2.0
    # map the day onto the month scale (month k sits at mid_month[k]) and evaluate the trig polynomial
    x = np.interp(np.arange(365) + 0.5, np.concatenate([[mid_month[-1] - 365], mid_month, [mid_month[0] + 365]]),
                  np.arange(-1, 13, dtype=float))
    k = np.arange(coeffs.size)
    weights = np.where((k == 0) | (k == 6), 1.0, 2.0)
    phase = 2.0 * np.pi * np.outer(x, k) / 12.0
    return (weights * (coeffs.real * np.cos(phase) - coeffs.imag * np.sin(phase))).sum(axis=1) / 12.0


def _month_centred(values: np.ndarray) -> np.ndarray:
    sums = np.bincount(_MONTH_OF_DAY, weights=values)
    return values - (sums / _DAYS_IN_MONTH)[_MONTH_OF_DAY]


@lru_cache(maxsize=32)
def _generate(city_key: str, warming_k: float) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    c = CITIES[city_key]
    rng = np.random.default_rng(c.seed)
    days = np.arange(365)

    # day-to-day temperature anomaly, larger in winter
    winter_weight = 0.5 * (1.0 + np.cos(2.0 * np.pi * (days - 15) / 365.0))
    std = c.anomaly_std[1] + (c.anomaly_std[0] - c.anomaly_std[1]) * winter_weight
    shocks = rng.standard_normal(365)
    unit = np.empty(365)
    unit[0] = shocks[0]
    for d in range(1, 365):
        unit[d] = _AR1 * unit[d - 1] + math.sqrt(1.0 - _AR1**2) * shocks[d]
    t_day = _periodic_interp(c.t_mean) + _month_centred(std * unit) + warming_k

    kt_month = 0.25 + 0.50 * np.asarray(c.sunshine)[_MONTH_OF_DAY]
    kt_day = np.clip(kt_month + _KT_SPREAD * rng.standard_normal(365), 0.08, 0.78)
    range_day = np.asarray(c.t_range)[_MONTH_OF_DAY] * (0.4 + 0.6 * kt_day / kt_month)

    frac = _RANGE_FRACTION
    temp = (t_day[:, None] + range_day[:, None] * (frac.mean() - frac[None, :])).ravel()

    p_sat = saturated_vapor_pressure(temp).reshape(365, 24)
    rh_day = _periodic_interp(c.rh)
    vapour = rh_day / 100.0 / np.mean(1.0 / p_sat, axis=1)
    rh = np.clip(100.0 * vapour[:, None] / p_sat, 1.0, 100.0).ravel()

    alt, _ = sun_position(c.lat, days[:, None], np.arange(24)[None, :] + 0.5)
    horizontal = extraterrestrial_normal_w_m2(days)[:, None] * np.sin(np.radians(alt))
    ghi = (kt_day[:, None] * np.clip(horizontal, 0.0, None)).ravel()
    return temp, rh, ghi


# ---------------------------------------------------------------- weather object
def _series(name: str, values, n: Optional[int]) -> np.ndarray:
    arr = np.array(values, dtype=float)
    if arr.ndim != 1:
        raise WeatherDataError(f"{name} must be a one-dimensional series, got shape {arr.shape}")
    if n is not None and arr.size != n:
        raise WeatherDataError(f"{name} has {arr.size} values but the temperature series has {n}")
    if not np.all(np.isfinite(arr)):
        raise WeatherDataError(f"{name} contains non-finite values")
    return arr


class WeatherData:
    """Hourly weather of one site.

    ``WeatherData(temperature, humidity=None, solar=None, climate_zones=None)``
    builds weather from arrays of any common length (tests use tied days,
    part days, or a site without "lat"): temperature in degC, relative
    humidity in % (default 50), global horizontal irradiance in W/m2
    (default 0).  :func:`load_city` builds it for a packaged city.
    """

    def __init__(self, temperature, humidity=None, solar=None, climate_zones=None,
                 city: str = "custom", climate_scenario: str = "baseline") -> None:
        t = _series("temperature", temperature, None)
        rh = np.full(t.size, 50.0) if humidity is None else _series("humidity", humidity, t.size)
        ghi = np.zeros(t.size) if solar is None else _series("solar", solar, t.size)
        if np.any((rh < 0.0) | (rh > 100.0)):
            raise WeatherDataError("humidity must be relative humidity in percent, 0 to 100")
        if np.any(ghi < 0.0):
            raise WeatherDataError("solar irradiance must be >= 0 W/m2")
        self._t, self._rh, self._ghi = t, rh, ghi
        self._zones = dict(climate_zones or {})
        self.city = city
        self.climate_scenario = climate_scenario

    from_arrays = classmethod(lambda cls, *args, **kwargs: cls(*args, **kwargs))

    def __repr__(self) -> str:
        return f"WeatherData(city={self.city!r}, climate_scenario={self.climate_scenario!r}, hours={self._t.size})"

    def temperature_series(self) -> np.ndarray:
        """Hourly outdoor dry-bulb temperature, degC (a new float64 array)."""
        return self._t.copy()

    def humidity_series(self) -> np.ndarray:
        """Hourly outdoor relative humidity, % (a new float64 array)."""
        return self._rh.copy()

    def solar_series(self) -> np.ndarray:
        """Hourly global horizontal irradiance, W/m2 (a new float64 array)."""
        return self._ghi.copy()

    @property
    def climate_zones(self) -> dict:
        """Site data: "lat", "lon", "elevation_m", "gb_zone", "ashrae_zone" (a new dict)."""
        return dict(self._zones)

    def to_bin_table(self, edges: Sequence[float], load_fraction_fn: Callable[[float], float]) -> list[Bin]:
        """Group the hours into the temperature bins that the edges define.

        Consecutive edges bound the bins [e_i, e_i+1), each represented by its
        midpoint; there is one bin per pair of edges, empty bins included.
        Hours below the first edge or at or above the last edge belong to no
        bin and are not counted.  ``load_fraction`` is ``load_fraction_fn(t_out)``.
        """
        e = np.array(edges, dtype=float)
        if e.ndim != 1 or e.size < 2 or not np.all(np.isfinite(e)) or np.any(np.diff(e) <= 0.0):
            raise WeatherDataError(f"bin edges must be at least two finite, strictly increasing values, got {list(edges)!r}")
        t = self._t
        counts = np.histogram(t[(t >= e[0]) & (t < e[-1])], bins=e)[0]
        return [Bin(float(t_mid), float(n), float(load_fraction_fn(float(t_mid))))
                for t_mid, n in zip((e[:-1] + e[1:]) / 2.0, counts)]


def _lookup(registry: dict, value, what: str):
    key = value.strip().lower() if isinstance(value, str) else value
    if key not in registry:
        raise WeatherDataError(f"unknown {what} {value!r}; known: {', '.join(registry)}")
    return key


def load_city(city: str, climate_scenario: Optional[str] = "baseline") -> WeatherData:
    """Weather year (8760 h) of a packaged city under a climate scenario (None means baseline).

    City and scenario names are matched without regard to case.
    """
    city_key = _lookup(CITIES, city, "city")
    scenario_key = _lookup(CLIMATE_SCENARIOS, "baseline" if climate_scenario is None else climate_scenario, "climate scenario")
    temp, rh, ghi = _generate(city_key, CLIMATE_SCENARIOS[scenario_key])
    c = CITIES[city_key]
    zones = {"lat": c.lat, "lon": c.lon, "elevation_m": c.elevation_m, "gb_zone": c.gb_zone, "ashrae_zone": c.ashrae_zone}
    return WeatherData(temp, rh, ghi, zones, city=city_key, climate_scenario=scenario_key)
