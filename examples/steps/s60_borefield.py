"""A ground-source borefield sized by the line-source equations and by the three-pulse method."""
import numpy as np

from pelorand.suites.thermal.heatpump.brumelt import (
    GROUND_TYPES,
    GroundSourceInput,
    borefield_length,
    brumelt_sizing,
    g_factor,
    load_ground_properties,
)

TITLE = "Borefield for a 72 kW cooling / 47 kW heating office (ground-source heat pump, COP 4.2 / 4.4)"

SOILS = ["clay_silt_saturated", "sand_saturated", "limestone", "granite"]


def run():
    assert all(soil in GROUND_TYPES for soil in SOILS)
    print(f"{'ground':<20}{'k W/mK':>8}{'α m²/d':>8}{'line source m':>15}{'bores':>7}"
          f"{'three-pulse m':>15}{'governs':>9}")
    for soil in SOILS:
        ground = load_ground_properties(soil)
        k, alpha_day = ground["k_w_mk"], ground["diffusivity_m2_day"]
        # Line source: peak heat to and from the ground, fluid 35 / 5 °C around 17 °C ground.
        sized = brumelt_sizing(GroundSourceInput(
            ground_k_w_mk=k, ground_alpha_m2_s=alpha_day / 86400.0, ground_temp_c=17.0,
            peak_cooling_rejection_kw=72.0 * 5.2 / 4.2, peak_heating_extraction_kw=47.0 * 3.4 / 4.4,
            design_fluid_max_c=35.0, design_fluid_min_c=5.0))
        # Three pulses: ten years, the design month and a 4 h peak, with cylindrical-source G-factors.
        pulses = borefield_length(
            qlc_kw=72.0, qlh_kw=47.0, cop_c=4.2, cop_h=4.4, plfm=0.28, eflh_c_h=760.0, eflh_h_h=245.0,
            k_ground_w_mk=k, alpha_m2_day=alpha_day, t_ground_c=17.0, t_wi_c=29.4, t_wo_c=35.0, fsc=1.04)
        print(f"{soil:<20}{k:8.1f}{alpha_day:8.3f}{sized.required_length_m:15.0f}"
              f"{sized.number_of_boreholes:7d}{pulses['design_length_m']:15.0f}{sized.governing_mode:>9}")
    fo = np.array([0.1, 1.0, 10.0, 1000.0])
    print("Cylindrical-source G-factor: " + ", ".join(f"G({f:g}) = {g:.3f}" for f, g in zip(fo, g_factor(fo))))
