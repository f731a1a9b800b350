"""Annual energy of a typical office and its standards compliance."""
from pelorand.core.weather_data import CITIES
from pelorand.suites.thermal.building_hvac.compliance import run_compliance
from pelorand.suites.thermal.building_hvac.energy import run_energy, run_energy_hourly
from pelorand.suites.thermal.building_hvac.loads import BuildingLoads, run_loads
from pelorand.suites.thermal.building_hvac.models import BuildingHVACInput

TITLE = "Annual HVAC electricity of a typical 1000 m² office, and compliance in Beijing"


def run():
    print(f"{'city':<10}{'cooling':>10}{'heating':>10}{'EUI':>8}{'SCOP':>6}{'hourly EUI':>12}   (kWh, kWh/m²)")
    for city in CITIES:
        building = BuildingHVACInput(city=city)
        bins = run_energy(building, run_loads(building))
        hourly = run_energy_hourly(building, BuildingLoads(building).run_hourly())
        print(f"{city:<10}{bins['annual_cooling_energy_kwh']:10.0f}{bins['annual_heating_energy_kwh']:10.0f}"
              f"{bins['eui_kwh_m2']:8.1f}{bins['scop_heating']:6.2f}{hourly['eui_kwh_m2']:12.1f}")
    print("Bin method from the design-day peaks; 'hourly EUI' from the 8760 h load profile.")

    building = BuildingHVACInput(city="beijing")
    loads = run_loads(building)
    energy = run_energy(building, loads)
    result = run_compliance(building, loads, energy, ["gb50189", "ashrae_901", "eu_erp"])
    print()
    for standard, verdicts in result["compliance"].items():
        meta = result["compliance_meta"][standard]
        failed = [check for check, ok in verdicts.items() if not ok]
        status = "complies" if not failed else "fails " + ", ".join(failed)
        extra = f" (SCOP {meta['scop_heating']:.2f}, label {meta['energy_label']})" if "energy_label" in meta else ""
        print(f"{meta['version']:<50} {status}{extra}")
