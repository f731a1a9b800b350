"""A small design scan and a short seeded optimisation of a typical office."""
import optuna

from pelorand.suites.thermal.building_hvac.models import BuildingHVACInput
from pelorand.suites.thermal.building_hvac.virdask import optimize_design, scan_design

TITLE = "Scanning and optimising wall U-value, window SHGC and COP of a typical office in Beijing"


def run():
    optuna.logging.set_verbosity(optuna.logging.WARNING)  # the study's per-trial log lines
    building = BuildingHVACInput(city="beijing")
    rows = scan_design(building, {"wall_u": [0.3, 0.6], "window_shgc": [0.25, 0.45], "system_cop": [3.5, 5.0]})
    print(f"{'wall U':>7}{'SHGC':>6}{'COP':>5}{'energy kWh':>12}{'EUI':>7}{'peak kW':>9}")
    for r in rows:
        print(f"{r['wall_u']:7.2f}{r['window_shgc']:6.2f}{r['system_cop']:5.1f}{r['annual_total_energy_kwh']:12.0f}"
              f"{r['eui_kwh_m2']:7.1f}{r['peak_cooling_load_kw']:9.1f}")

    best = optimize_design(building, constraint_peak_load_kw=100.0, n_trials=15, seed=42)
    p = best["best_params"]
    print(f"\nTPE, 15 trials, peak cooling capped at 100 kW: {best['best_annual_energy_kwh']:.0f} kWh at trial "
          f"{best['n_trials']} (wall U {p['wall_u']:.2f}, SHGC {p['window_shgc']:.2f}, COP {p['system_cop']:.2f})")
    front = optimize_design(building, objective="pareto", n_trials=15, seed=42)["front"]
    # carbon follows the energy and the demand charge the peak, so few designs are non-dominated
    print(f"Pareto front of energy, carbon and cost: {len(front)} design(s)")
    for e in front[:5]:
        print(f"  {e['annual_energy_kwh']:8.0f} kWh  {e['annual_carbon_tonne']:6.1f} t CO2  {e['annual_cost_yuan']:8.0f} yuan"
              f"  (COP {e['params']['system_cop']:.2f}, SHGC {e['params']['window_shgc']:.2f})")
