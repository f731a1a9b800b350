"""A short walk through pelorand's main calculations on packaged data."""
import numpy as np

from pelorand.core.dobrek import VialHeatTransferModel


def section(title):
    print()
    print(title)
    print("-" * len(title))


def vial_heat_transfer():
    section("Vial heat-transfer coefficient Kv (W/m²K) against chamber pressure")
    pressures = [5.0, 13.0, 30.0, 67.0, 133.0, 400.0, 1000.0]
    gases = ["N2", "air", "Ar", "H2O"]
    print(f"{'P (Pa)':>8}" + "".join(f"{g:>9}" for g in gases))
    table = {g: VialHeatTransferModel.kv_vs_pressure(pressures, gas=g) for g in gases}
    for i, p in enumerate(pressures):
        print(f"{p:8.0f}" + "".join(f"{table[g][i]:9.2f}" for g in gases))


def main():
    np.set_printoptions(precision=3, suppress=True)
    vial_heat_transfer()


if __name__ == "__main__":
    main()
