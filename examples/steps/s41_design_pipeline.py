"""One call of the design pipeline on a typical office, and the air-side component energy."""
from pelorand.suites.thermal.building_hvac.design import hvac_design
from pelorand.suites.thermal.building_hvac.energy import run_energy_hourly
from pelorand.suites.thermal.building_hvac.loads import BuildingLoads
from pelorand.suites.thermal.building_hvac.models import BuildingHVACInput, ThermalBridge
from pelorand.suites.thermal.building_hvac.pentraw import system_annual_energy

TITLE = "hvac_design of a typical office in Shanghai, with thermal bridges and VAV / DOAS auxiliaries"


def _short(value):
    if isinstance(value, float):
        return f"{value:.2f}"
    if isinstance(value, list):
        return f"[{min(value):.1f} … {max(value):.1f}] ({len(value)} h)"
    if isinstance(value, dict):
        return ", ".join(f"{k}: {_short(v)}" for k, v in value.items())
    return str(value)


def run():
    building = BuildingHVACInput(
        city="shanghai",
        standards=["gb50189", "ashrae_901", "eu_erp"],
        glessins=[ThermalBridge(type="window_frame", length_m=180.0), ThermalBridge(type="balcony_slab", length_m=40.0)],
    )
    result = hvac_design(building)
    for field, value in result.to_dict().items():
        if field in ("compliance", "compliance_meta"):
            continue
        print(f"{field:<34}{_short(value)}")
    for standard, verdicts in result.compliance.items():
        failed = [check for check, ok in verdicts.items() if not ok]
        print(f"{'compliance ' + standard:<34}{'complies' if not failed else 'fails ' + ', '.join(failed)}")
    print(f"{'compliance_meta':<34}" + ", ".join(f"{k}: {m['version']}" for k, m in result.compliance_meta.items()))

    hourly = BuildingLoads(building).run_hourly()
    thermal = run_energy_hourly(building, hourly)["annual_total_energy_kwh"]
    print()
    print(f"{'system':<8}{'fan kWh':>10}{'pump kWh':>10}{'reheat kWh':>12}{'total kWh':>12}")
    for system_type in ("vav", "doas"):
        c = system_annual_energy(building.model_copy(update={"system_type": system_type}), hourly, thermal)
        print(f"{system_type:<8}{c['fan_kwh']:10.0f}{c['pump_kwh']:10.0f}{c['reheat_delivered_kwh']:12.0f}"
              f"{c['total_elec_kwh']:12.0f}")
