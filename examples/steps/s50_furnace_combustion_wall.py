"""Combustion figures of the five built-in fuels and the wall loss of a sample furnace."""
from pelorand.suites.thermal.furnace.combustion import _FUEL_COMPOSITIONS, run_combustion
from pelorand.suites.thermal.furnace.models import FurnaceDesignInput
from pelorand.suites.thermal.furnace.wall import wall_heat_loss

TITLE = "Furnace combustion (15 % excess air, air at 20 °C) and wall losses at 1000 °C"


def run():
    print(f"{'fuel':<12}{'LHV MJ/kg':>10}{'air kg/kg':>10}{'flame °C':>10}{'CO2 %':>7}{'H2O %':>7}{'O2 %':>6}")
    for fuel in _FUEL_COMPOSITIONS:
        r = run_combustion(FurnaceDesignInput(fuel_type=fuel))
        flue = r["flue_gas_composition"]
        print(f"{fuel:<12}{r['fuel_lhv_mj_kg']:10.2f}{r['actual_air']:10.2f}{r['adiabatic_flame_temp']:10.0f}"
              f"{100 * flue['CO2']:7.1f}{100 * flue['H2O']:7.1f}{100 * flue['O2']:6.1f}")

    print()
    flat = FurnaceDesignInput()
    layers = " + ".join(f"{1000 * l['thickness_m']:.0f} mm at {l['k_W_mK']} W/(m·K)" for l in flat.wall_layers)
    print(f"Wall: {layers}, outer coefficient {flat.outer_ostivar_coeff} W/(m²·K)")
    cases = [("flat, 60 m²", flat, flat.wall_area_m2),
             ("cylinder Ø3 m × 6 m", FurnaceDesignInput(wall_geometry="cylindrical", wall_diameter_m=3.0,
                                                        wall_length_m=6.0), 3.141592653589793 * 3.0 * 6.0)]
    print(f"{'geometry':<22}{'flux W/m²':>10}{'loss kW':>9}{'hot face °C':>12}{'shell °C':>9}")
    for label, inp, area in cases:
        w = wall_heat_loss(inp)
        print(f"{label:<22}{w.heat_flux:10.0f}{w.heat_flux * area / 1000:9.1f}{w.inner_surface_temp:12.0f}"
              f"{w.outer_surface_temp:9.1f}")
    print("Interfaces (flat, °C): " + ", ".join(f"{t:.0f}" for t in wall_heat_loss(flat).temp_profile))
