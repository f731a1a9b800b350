"""Design space of a 5 % sucrose cycle: the primary-drying model on a published case, then the
shelf-temperature / chamber-pressure plane classified by the four safety constraints."""
import logging

from pelorand.config.pharma_schemas import LyophilizationInput
from pelorand.suites.pharma.lyophilization.models import LyophilizationModel
from pelorand.suites.pharma.lyophilization.quendal import compute_quendal

TITLE = "Freeze-drying design space (5 % sucrose, 3 mL in 10R vials, 1000 vials)"

_TORR = 133.322
_RP_UNIT = 1e-4 * _TORR * 3600.0 / 1e-3  # one cm²·Torr·h/g in m/s


def _published_case():
    # 2 mL of 5 % solids in 3.14 cm² (vial 3.8 cm²), Kv and Rp fitted by the authors, 0.15 Torr,
    # shelf -35 °C to 20 °C at 1 °C/min; published: 6.66 h, highest front temperature -14.77 °C.
    cal = 4.184e4  # cal/(s·cm²) in W/m²
    return LyophilizationInput(
        vial_area=3.8e-4, product_area=3.14e-4, fill_volume=2e-6, fill_height=None, solids_concentration_kg_m3=50.0,
        kv_coefficients=(2.75e-4 * cal, 8.93e-4 * cal / _TORR, 0.46 / _TORR),
        product_resistance=(1.4 * _RP_UNIT, 16.0 * _RP_UNIT / 0.01, 0.0),
        chamber_pressure_profile=[(0.0, 0.15 * _TORR)], shelf_temperature_profile=[(0.0, -35.0), (55.0, 20.0)])


def run():
    for name in ("pelorand.core.moving_boundary", "pelorand.suites.pharma.lyophilization.models"):
        logging.getLogger(name).setLevel(logging.ERROR)
    check = LyophilizationModel(_published_case()).run()
    print(f"model on a published case: {check.primary_drying_end_time / 3600:.2f} h of primary drying "
          f"(published 6.66 h), highest front temperature {check.T_front.max():.2f} °C (published -14.77 °C)")

    result = compute_quendal(LyophilizationInput(), (-40.0, 0.0, 2.5), (5.0, 30.0, 2.5))
    print(f"{result.metadata['n_runs']} coarse runs, feasible fraction {result.metadata['feasible_fraction']:.2f}"
          "  ('.' feasible, '#' a constraint violated, 'c' the collapse boundary)")
    edge = dict(result.collapse_boundary)
    print("T (°C) \\ P (Pa) " + "".join(f"{p:5.1f}" for p in result.P_grid))
    for i, t in enumerate(result.T_grid):
        cells = ["  c  " if edge.get(t) == p else ("  .  " if ok else "  #  ")
                 for p, ok in zip(result.P_grid, result.feasible[i])]
        print(f"{t:14.1f}  " + "".join(cells))
