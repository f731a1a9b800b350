"""Synthetic process sensors of a primary-drying run: Pirani/capacitance ratio and the wireless probe."""
from s72_pressure_rise import primary_drying_history

from pelorand.suites.pharma.lyophilization.sensors import simulate_pat

TITLE = "Synthetic PAT signals: Pirani reads high while ice sublimes; the probe lags the product"


def run():
    pat = simulate_pat(primary_drying_history(), t_gas_c=20.0, tau_probe=20.0, noise=0.1, seed=1)
    print(f"{'t (h)':>6}{'P_cm (Pa)':>11}{'P_pirani':>10}{'ratio':>7}{'probe (°C)':>12}")
    for k in range(0, len(pat.t), 12):
        print(f"{pat.t[k] / 3600:6.1f}{pat.P_cm[k]:11.2f}{pat.P_pirani[k]:10.2f}{pat.ratio[k]:7.3f}"
              f"{pat.T_probe[k]:12.2f}")
