"""Freezing a 5 % sucrose fill: recipe trajectory, ice-crystal size and pore radius."""
from pelorand.config.pharma_schemas import FreezeRecipe
from pelorand.suites.pharma.lyophilization.freezing import freeze_point_from_solids, freeze_trajectory
from pelorand.suites.pharma.lyophilization.structure import ice_crystal_size_from_nucleation, structure_linked_rp

TITLE = "Freezing segment of a recipe (5 % sucrose, 1 °C/min, anneal at -20 °C) and the pore radius it leaves"


def run():
    recipe = FreezeRecipe(cool_rate_C_per_min=1.0, nucleation_temperature_C=-12.0, anneal_temperature_C=-20.0,
                          anneal_hold_min=60.0, final_temperature_C=-45.0, hold_min=60.0)
    traj = freeze_trajectory(recipe, T_start=20.0, t_end=6 * 3600.0, dt=30.0)
    print(f"freezing point {freeze_point_from_solids(0.05):.2f} °C, nucleation at {traj.nucleation_time / 60:.0f} min")
    print(f"{'phase':<20}{'from (min)':>11}{'to (min)':>10}")
    for name, start, end in traj.phases:
        print(f"{name:<20}{start / 60:11.1f}{end / 60:10.1f}")
    print(f"{'t (min)':>8}{'T (°C)':>9}{'ice':>7}")
    for k in range(0, len(traj.t), 40):
        print(f"{traj.t[k] / 60:8.0f}{traj.T_product[k]:9.1f}{traj.frozen_fraction[k]:7.2f}")
    print(f"{'T_nuc (°C)':>11}{'crystal (µm)':>14}")
    for t_nuc in (-5.0, -10.0, -15.0, -20.0):
        print(f"{t_nuc:11.1f}{ice_crystal_size_from_nucleation(t_nuc) * 1e6:14.1f}")
    print(f"pore radius from the recipe: {structure_linked_rp(recipe, 0.05) * 1e6:.1f} µm")
