"""Fuel comparison, a batch warm-up cycle and a short operating-point optimisation of the sample furnace."""
import optuna

from pelorand.suites.thermal.furnace.combustion import fuel_switching_assessment
from pelorand.suites.thermal.furnace.models import FurnaceDesignInput
from pelorand.suites.thermal.furnace.optimize import optimize_furnace
from pelorand.suites.thermal.furnace.transient import run_transient_cycle

TITLE = "Furnace fuels, warm-up cycle and optimiser (sample furnace, 6000 h/a)"


def run():
    base = FurnaceDesignInput()
    fuels = fuel_switching_assessment(base)
    print(f"{'fuel':<12}{'input kW':>9}{'MWh/a':>8}{'t CO2/a':>9}{'10⁴ yuan/a':>12}")
    for s in fuels["scenarios"]:
        mark = "  <- current" if s["is_current"] else ""
        print(f"{s['fuel']:<12}{s['fuel_input_kw']:9.1f}{s['annual_energy_kwh'] / 1000:8.0f}"
              f"{s['annual_co2_tonne']:9.0f}{s['annual_cost_yuan'] / 1e4:12.1f}{mark}")
    print("Electric: resistance heating supplies useful load + wall loss only (no flue or other losses).")

    cycle = run_transient_cycle(base, batch_load_kg=20000.0, load_cp_kj_kgk=0.5, warmup_hours=4.0, soak_hours=2.0)
    acc = cycle["warmup_energy_balance"]
    print()
    print(f"Batch of 20 t steel-like load (0.5 kJ/(kg·K)) heated 20 → 1000 °C in 4 h "
          f"({len(cycle['fuel_series'])} steps), soaked 2 h:")
    print(f"  warm-up fuel {cycle['warmup_fuel_kwh']:.0f} kWh = product {acc['product_heat_kwh']:.0f} + wall "
          f"{acc['wall_loss_kwh']:.0f} + flue {acc['flue_loss_kwh']:.0f} + other {acc['other_loss_kwh']:.0f} kWh "
          f"(closure {acc['closure_residual']:.1e})")
    print(f"  fuel input rises {cycle['fuel_series'][0]:.0f} → {cycle['peak_fuel_kw']:.0f} kW; soak "
          f"{cycle['steady_fuel_kw']:.0f} kW, {cycle['soak_fuel_kwh']:.0f} kWh; batch total "
          f"{cycle['total_batch_fuel_kwh']:.0f} kWh")

    optuna.logging.set_verbosity(optuna.logging.WARNING)  # one line per trial otherwise
    best = optimize_furnace(base, n_trials=25)
    p = best["best_params"]
    print()
    print(f"Optimiser (25 seeded TPE trials): effective efficiency {best['base_efficiency_pct']:.1f} % → "
          f"{best['best_efficiency_pct']:.1f} % at α {p['excess_air_ratio']:.3f}"
          f"{' with an air preheater' if p['include_heat_recovery'] else ''} (trial {best['n_trials']})")
