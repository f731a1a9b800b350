"""Dried-layer resistance of a sucrose cake as the sublimation front recedes."""
from pelorand.config.pharma_schemas import FreezeRecipe
from pelorand.suites.pharma.lyophilization.crystallization import (
    collapse_temperature_from_crystallinity,
    crystallinity_after_anneal,
)
from pelorand.suites.pharma.lyophilization.reference import lookup_excipient
from pelorand.suites.pharma.lyophilization.resistance import dried_layer_resistance

TITLE = "Dried-layer resistance Rp of a sucrose cake (8 mm fill, -30 °C front, 10 Pa) and mannitol annealing"

_RP_UNIT = 1e-4 * 133.322 * 3600.0 / 1e-3  # one cm²·Torr·h/g in m/s


def run():
    sucrose = lookup_excipient("Sucrose")
    r_p = sucrose.rp_initial_m
    print(f"sucrose: Tg' {sucrose.Tg_prime_C} °C, collapse {sucrose.collapse_T_C} °C, pore radius {r_p * 1e6:.0f} µm")
    L = 0.008
    print(f"{'X (mm)':>7}{'permeability':>14}{'power law n=0.8':>17}{'collapse-aware':>16}   (cm²·Torr·h/g)")
    for x_mm in (1.0, 2.0, 4.0, 6.0, 7.0, 8.0):
        X = x_mm / 1000.0
        row = [dried_layer_resistance(X, L, r_p, 0.968, 2.0, -30.0, 10.0, model=m, power_law_exponent=n)
               for m, n in (("permeability", 1.0), ("power_law", 0.8), ("collapse_aware", 0.8))]
        print(f"{x_mm:7.1f}" + "".join(f"{v / _RP_UNIT:{w}.2f}" for v, w in zip(row, (14, 17, 16))))
    print(f"{'anneal':>14}{'crystallinity':>15}{'collapse (°C)':>15}")
    for t_anneal, hold in ((-30.0, 60.0), (-25.0, 60.0), (-20.0, 120.0)):
        x = crystallinity_after_anneal(FreezeRecipe(anneal_temperature_C=t_anneal, anneal_hold_min=hold))
        print(f"{t_anneal:6.0f} °C {hold:3.0f}m{x:15.3f}{collapse_temperature_from_crystallinity(x):15.1f}")
