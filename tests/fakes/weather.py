"""Fake weather built from arrays, and a recording ``load_city``."""

from __future__ import annotations

import numpy as np

from pelorand.core.weather_data import WeatherData


def make_weather(temperature, humidity=None, solar=None, climate_zones=None) -> WeatherData:
    """Weather from arrays of any common length; no "lat" unless ``climate_zones`` has one."""
    return WeatherData.from_arrays(temperature, humidity, solar, climate_zones)


def constant_weather(t: float = 20.0, rh: float = 50.0, ghi: float = 0.0, hours: int = 8760, climate_zones=None) -> WeatherData:
    return make_weather(np.full(hours, t), np.full(hours, rh), np.full(hours, ghi), climate_zones)


def tied_days_weather(days: int = 5, hottest=(1, 3), coldest=(2, 4), extra_hours: int = 0) -> WeatherData:
    """Days at 15 degC except equal hottest days (30 degC) and equal coldest days (0 degC).

    ``extra_hours`` appends a hotter-than-everything part day that whole-day logic must ignore.
    """
    daily = np.full(days, 15.0)
    daily[list(hottest)] = 30.0
    daily[list(coldest)] = 0.0
    t = np.concatenate([np.repeat(daily, 24), np.full(extra_hours, 50.0)])
    return make_weather(t)


class LoadCitySpy:
    """Replacement for ``load_city``: records ``(city, kwargs)`` and returns the given weather."""

    def __init__(self, weather: WeatherData):
        self.weather = weather
        self.calls: list[tuple[str, dict]] = []

    def __call__(self, city, **kwargs):
        self.calls.append((city, kwargs))
        return self.weather
