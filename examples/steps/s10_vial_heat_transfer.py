"""Kv of a freeze-drying vial against chamber pressure, for the four gases."""
from pelorand.core.dobrek import VialHeatTransferModel

TITLE = "Vial heat-transfer coefficient Kv (W/m²K) against chamber pressure"


def run():
    pressures = [5.0, 13.0, 30.0, 67.0, 133.0, 400.0, 1000.0]
    gases = ["N2", "air", "Ar", "H2O"]
    print(f"{'P (Pa)':>8}" + "".join(f"{g:>9}" for g in gases))
    table = {g: VialHeatTransferModel.kv_vs_pressure(pressures, gas=g) for g in gases}
    for i, p in enumerate(pressures):
        print(f"{p:8.0f}" + "".join(f"{table[g][i]:9.2f}" for g in gases))
