"""Design-day loads of a typical office in each shipped city."""
from pelorand.core.weather_data import CITIES
from pelorand.suites.thermal.building_hvac.loads import run_loads
from pelorand.suites.thermal.building_hvac.models import BuildingHVACInput

TITLE = "Design-day peak loads of a typical 1000 m² office (kW)"


def run():
    parts = ["envelope", "solar", "internal", "ventilation"]
    print(f"{'city':<10}{'cooling':>9}{'heating':>9}{'cool day':>10}{'heat day':>10}"
          + "".join(f"{p:>13}" for p in parts) + f"{'62.1 OA':>9}")
    for city in CITIES:
        result = run_loads(BuildingHVACInput(city=city))
        breakdown = result["load_breakdown"]
        compliance = "ok" if result["ventilation_compliance"]["compliant"] else "short"
        print(f"{city:<10}{result['peak_cooling_load_kw']:9.1f}{result['peak_heating_load_kw']:9.1f}"
              f"{result['cooling_design_day']:10d}{result['heating_design_day']:10d}"
              + "".join(f"{breakdown[p]:13.1f}" for p in parts) + f"{compliance:>9}")
    print("Breakdown: the cooling design day's components at its peak hour (signed, kW).")
