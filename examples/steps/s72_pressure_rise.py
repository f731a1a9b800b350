"""A pressure-rise test simulated at mid primary drying and inverted back."""
import numpy as np

from pelorand.config.pharma_schemas import LyophilizationResult
from pelorand.suites.pharma.lyophilization.yelm import invert_from_synthetic, invert_pressure_rise

TITLE = "Pressure-rise test (MTM): 30 s isolation at 5 h of primary drying, simulated and inverted"


def primary_drying_history():
    """A 10 h primary drying of a 7.9 mm sucrose cake at a -30 °C front and 10 Pa (typical values)."""
    time = np.linspace(0.0, 36000.0, 61)
    return LyophilizationResult(
        time=time, X_front=0.0079 * np.sqrt(time / time[-1]), chamber_pressure_actual=np.full(61, 10.0),
        T_front=np.full(61, -30.0), T_bottom=np.full(61, -28.5),
        sublimation_rate=np.concatenate([[1.2e-4], 6e-5 * np.sqrt(time[1] / time[1:])]),
        primary_drying_end_time=36000.0,
        metadata={"vial_cross_section_m2": 3.8e-4, "dried_layer_pore_radius_m": 2e-5, "dried_layer_porosity": 0.968,
                  "dried_layer_tortuosity": 2.0})


def run():
    mtm, curve = invert_from_synthetic(primary_drying_history(), t_start=18000.0, n_vials=1000)
    ctx = curve.context
    print(f"{'t (s)':>7}{'P (Pa)':>9}{'dP/dt (Pa/s)':>14}")
    for k in range(0, len(curve.t), 6):
        print(f"{curve.t[k]:7.1f}{curve.P_chamber[k]:9.2f}{curve.dPdt[k]:14.3f}")
    print(f"{'':14}{'given':>12}{'inverted':>12}")
    print(f"{'T front (°C)':<14}{ctx['T_front0']:12.2f}{mtm.T_interface:12.2f}")
    print(f"{'flux (g/m²h)':<14}{ctx['m_dot0'] * 3.6e6:12.2f}{mtm.m_dot * 3.6e6:12.2f}")
    print(f"Rp {mtm.Rp:.3g} m/s, R² {mtm.confidence:.6f}, from {mtm.metadata['T_interface_source']}")
    # Fitting a shorter share of the curve gives the same state.
    short = invert_pressure_rise(curve, linear_fraction=0.15)
    print(f"on the first {short.metadata['n_linear_points']} points: T front {short.T_interface:.2f} °C")
