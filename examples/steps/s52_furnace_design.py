"""The furnace design pipeline on the sample furnace: heat balance, saving measures, O2 trim, radiation."""
from pelorand.suites.thermal.furnace.falvorn import furnace_design, o2_trim_assessment, radiation_assessment
from pelorand.suites.thermal.furnace.models import FurnaceDesignInput

TITLE = "Furnace design: 500 kW natural-gas furnace at 1000 °C, 15 % excess air"


def run():
    base = FurnaceDesignInput()
    with_recovery = base.model_copy(update={"include_heat_recovery": True, "heat_recovery_type": "air_preheater"})
    d = furnace_design(with_recovery)
    h = d.falvorn
    print("Heat balance (kW): " + ", ".join(f"{k} {v:.1f}" for k, v in h.items()))
    print(f"Thermal efficiency {d.thermal_efficiency:.1f} %, closure residual {d.falvorn_residual:.1e}, "
          f"flue {d.flue_gas_temp:.0f} °C, flame {d.adiabatic_flame_temp:.0f} °C, "
          f"wall shell {d.wall_outer_surface_temp:.0f} °C")
    print("Saving measures:")
    for m in d.energy_saving_potential:
        print(f"  {m['measure']:<28}{m['saving_kw']:8.1f} kW{m['saving_pct']:7.1f} % of fuel input")
    print(f"  (recuperator air outlet {d.recovery_air_outlet_temp:.0f} °C)")

    trim = o2_trim_assessment(base.model_copy(update={"excess_air_ratio": 1.3}), 2.0)
    print(f"O2 trim from α {trim['alpha_before']:.2f} ({trim['o2_before_dry_pct']:.1f} % dry O2) to "
          f"α {trim['alpha_after']:.3f} (2.0 %): efficiency +{trim['efficiency_gain_pct']:.1f} points, "
          f"{trim['annual_saving_kwh'] / 1000:.0f} MWh and {trim['annual_saving_yuan'] / 10000:.1f} ×10⁴ yuan a year")
    r = radiation_assessment(base)
    print(f"Gas radiation: beam {r['mean_beam_length_m']:.2f} m, gas emissivity {r['gas_emissivity']:.3f}, "
          f"radiative share of gas-to-load transfer {r['radiation_share_of_gas_ostivar']:.0f} % "
          "(flame temperature as an upper bound)")
