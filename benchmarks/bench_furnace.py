import cProfile
import pstats
import time

from harness import case


def _outside_share(call):
    """Share of a call's time spent in Python code: the stand-ins (combustion model, recovery, pydantic
    copies, Optuna) or NumPy called from them; the furnace modules themselves are compiled."""
    profiler = cProfile.Profile()
    t0 = time.perf_counter()
    profiler.runcall(call)
    profiled = time.perf_counter() - t0
    outside = sum(entry[2] for entry in pstats.Stats(profiler).stats.values())
    return min(outside / profiled, 1.0)


def _per_balance(name, call, balances):
    call()
    t0 = time.perf_counter()
    call()
    wall = time.perf_counter() - t0
    print(f"{name}: {wall * 1e3:.1f} ms, {wall / balances * 1e6:.0f} µs per heat balance "
          f"({balances} balances), outside services {_outside_share(call):.0%}")


def _python_balance(inp):
    """The heat balance written in plain Python on the same services."""
    import math

    from pelorand.suites.thermal.furnace import combustion, falvorn, wall

    c = combustion.run_combustion(inp)
    lhv, a = float(c["fuel_lhv_mj_kg"]), float(c["actual_air"])
    t_fg = float(inp.flue_gas_temp) if inp.flue_gas_temp is not None else 0.7 * inp.operating_temperature
    w = wall.FurnaceWall(inp).run()
    if inp.wall_geometry == "cylindrical":
        q_wall = w.heat_flux * math.pi * float(inp.wall_diameter_m or 0.0) * float(inp.wall_length_m or 1.0) / 1000.0
    else:
        q_wall = w.heat_flux * inp.wall_area_m2 / 1000.0
    h = lhv * 1000.0
    c_fg = (1.0 + a) * falvorn._CP_FLUE * (t_fg - inp.ambient_temp)
    d = h * (1.0 - falvorn._OTHER_FRACTION) - c_fg
    mdot = (inp.useful_heat_load + q_wall) / d
    q_fuel = mdot * h
    return {"falvorn": {"fuel_input": q_fuel, "useful": float(inp.useful_heat_load), "flue_gas": mdot * c_fg,
                        "wall_loss": q_wall, "other": falvorn._OTHER_FRACTION * q_fuel},
            "thermal_efficiency": inp.useful_heat_load / q_fuel * 100.0, "wall": w, "combustion": c}


@case("furnace heat balance (run_falvorn), sample furnace")
def bench_balance():
    from pelorand.suites.thermal.furnace.falvorn import run_falvorn
    from pelorand.suites.thermal.furnace.models import FurnaceDesignInput

    inp = FurnaceDesignInput()
    assert abs(run_falvorn(inp)["thermal_efficiency"] - _python_balance(inp)["thermal_efficiency"]) < 1e-9
    _per_balance("run_falvorn", lambda: run_falvorn(inp), 1)
    return (lambda: run_falvorn(inp)), {"plain Python on the same services": lambda: _python_balance(inp)}


@case("warm-up cycle, 100 steps (run_transient_cycle)")
def bench_warmup():
    from pelorand.suites.thermal.furnace.models import FurnaceDesignInput
    from pelorand.suites.thermal.furnace.transient import run_transient_cycle

    inp = FurnaceDesignInput()
    kwargs = dict(batch_load_kg=20000.0, load_cp_kj_kgk=0.5, warmup_hours=25.0, step_hours=0.25)

    def python_loop():
        n = max(round(25.0 / 0.25), 1)
        dt = 25.0 / n
        t_op, t0, t_amb = inp.operating_temperature, 20.0, inp.ambient_temp
        p_u = 20000.0 * 0.5 * (t_op - t0) / (25.0 * 3600.0)
        t_fg0 = 0.7 * t_op
        fuel = []
        for i in range(n):
            t_mid = (t0 + (t_op - t0) * i / n + t0 + (t_op - t0) * (i + 1) / n) / 2.0
            t_fg = max(t_amb + (t_fg0 - t_amb) * (t_mid - t_amb) / (t_op - t_amb), t_amb + 1.0)
            copy = inp.model_copy(update={"operating_temperature": t_mid, "useful_heat_load": p_u,
                                          "flue_gas_temp": t_fg})
            fuel.append(_python_balance(copy)["falvorn"]["fuel_input"])
        return sum(fuel) * dt

    ours = lambda: run_transient_cycle(inp, **kwargs)  # noqa: E731
    assert abs(ours()["warmup_fuel_kwh"] - python_loop()) < 1e-6 * python_loop()
    _per_balance("run_transient_cycle", ours, 101)
    return ours, {"plain Python loop, same services": python_loop}


@case("optimize_furnace, 30 trials")
def bench_optimize():
    import optuna

    from pelorand.suites.thermal.furnace.falvorn import furnace_design
    from pelorand.suites.thermal.furnace.models import FurnaceDesignInput
    from pelorand.suites.thermal.furnace.optimize import optimize_furnace

    optuna.logging.set_verbosity(optuna.logging.WARNING)
    inp = FurnaceDesignInput()

    def python_study():
        def objective(trial):
            c = inp.model_copy(update={"excess_air_ratio": trial.suggest_float("excess_air_ratio", 1.05, 1.3),
                                       "include_heat_recovery": trial.suggest_categorical(
                                           "include_heat_recovery", [False, True])})
            if c.include_heat_recovery:
                c = c.model_copy(update={"heat_recovery_type": "air_preheater"})
            r = furnace_design(c)
            return r.thermal_efficiency + (r.recovery_heat / r.fuel_input_kw * 100.0 if r.recovery_heat else 0.0)

        study = optuna.create_study(direction="maximize", sampler=optuna.samplers.TPESampler(seed=42))
        study.optimize(objective, n_trials=30, show_progress_bar=False)
        return study.best_value

    ours = lambda: optimize_furnace(inp, n_trials=30)  # noqa: E731
    assert ours()["best_efficiency_pct"] == python_study()
    _per_balance("optimize_furnace(30)", ours, 32)
    return ours, {"Optuna with a Python objective": python_study}
