"""A typical office in each shipped city: the input model and its weather year."""
import numpy as np

from pelorand.core.weather_data import CITIES, load_city
from pelorand.suites.thermal.building_hvac.models import BuildingHVACInput

TITLE = "Typical office inputs and weather years of the shipped cities"


def run():
    print(f"{'city':<10}{'GB zone':<24}{'ASHRAE':>7}{'Tmin °C':>9}{'Tmax °C':>9}{'GHI kWh/m²':>12}{'U wall':>8}")
    for city in CITIES:
        office = BuildingHVACInput(city=city)  # defaults: 4 storeys, 1000 m², 35 % glazing
        weather = load_city(office.city, climate_scenario=office.climate_scenario)
        t = weather.temperature_series()
        zones = weather.climate_zones
        ghi = float(np.sum(weather.solar_series())) / 1000.0
        print(f"{city:<10}{zones['gb_zone']:<24}{zones['ashrae_zone']:>7}{t.min():9.1f}{t.max():9.1f}"
              f"{ghi:12.0f}{office.walls[0].u_value():8.3f}")
