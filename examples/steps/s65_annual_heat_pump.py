"""A year of an air-source heat pump in each shipped city, with the seasonal metrics of three standards."""
from pelorand.core.weather_data import CITIES
from pelorand.suites.thermal.heatpump.annual import annual_simulation
from pelorand.suites.thermal.heatpump.models import HeatPumpDesignInput

TITLE = "Annual simulation of a 10 kW R410A air-to-water heat pump (GB IPLV, EU SCOP and label, US SEER/HSPF)"


def run():
    print(f"{'city':<10}{'SCOP heat':>10}{'label':>7}{'SCOP cool':>10}{'SEER':>7}{'HSPF':>7}{'IPLV':>7}"
          f"{'elec. kWh':>11}{'heat+cool kWh':>15}{'hours':>7}")
    for city in CITIES:
        r = annual_simulation(HeatPumpDesignInput(city=city, seasonal_standards=["gb_iplv", "eu_erp", "us_ahri"]))
        print(f"{city:<10}{r['scop_heating']:10.2f}{r['eu_energy_label']:>7}{r['scop_cooling']:10.2f}"
              f"{r['seer']:7.1f}{r['hspf']:7.1f}{r['iplv']:7.2f}{r['annual_energy_kwh']:11.0f}"
              f"{r['annual_delivered_kwh']:15.0f}{r['annual_hours']:7.0f}")
    gwp = r["gwp_check"]
    verdict = "below" if gwp["below_limit"] else "above"
    print(f"{gwp['refrigerant']}: GWP {gwp['gwp_100yr']:.0f} (100-year), {verdict} the EU limit of {gwp['gwp_limit']:.0f} "
          "for small split systems.")
    low = annual_simulation(HeatPumpDesignInput(city="harbin", refrigerant="R32", seasonal_standards=["eu_erp"]))
    print(f"Same unit on R32 in Harbin: SCOP {low['scop_heating']:.2f}, GWP {low['gwp_check']['gwp_100yr']:.0f}.")
    print("SEER and HSPF in Btu/Wh; COPs from the packaged map where it has a value, else from the CoolProp cycle.")
