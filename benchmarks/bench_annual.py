import numpy as np

from bench_loads import _share_outside
from harness import case


@case("annual annual_simulation(), Beijing, GB IPLV + EU SCOP + US SEER/HSPF")
def bench_annual():
    from pelorand.core.hvac_system import HVACSystemModel
    from pelorand.core.refrigerant_cycle import RefrigerantError, VaporCompressionCycle, gwp_check
    from pelorand.core.seasonal_performance import SeasonalPerformance
    from pelorand.core.weather_data import Bin, load_city
    from pelorand.suites.thermal.heatpump import annual
    from pelorand.suites.thermal.heatpump.models import HeatPumpDesignInput
    from pelorand.suites.thermal.heatpump.performance_map import CopMap

    design = HeatPumpDesignInput(city="beijing")
    ours = lambda: annual.annual_simulation(design)  # noqa: E731
    ours()  # the first call loads CoolProp's fluid library (seconds)
    wall, outside = _share_outside(ours)
    print(f"annual_simulation(): {wall * 1e3:.1f} ms, outside services {outside:.0%}, annual module {1 - outside:.0%}")

    def python_way():
        d = design
        cycle = VaporCompressionCycle(d.refrigerant)
        system = HVACSystemModel(system_type="heat_pump", rated_cop=3.5, cycling_loss_coefficient=0.25)
        cop_map = CopMap.from_packaged()
        fixed = dict(superheat=d.superheat, subcooling=d.subcooling, eta_isentropic=d.isentropic_efficiency)

        def heating_load(t):
            return float(np.clip((15.0 - t) / 25.0, 0.0, 1.0))

        def cooling_load(t):
            return float(np.clip((t - 22.0) / 13.0, 0.0, 1.0))

        def cop_of(t, plr, heating):
            value = cop_map.interp(t, plr)
            if value is None:
                try:
                    if heating:
                        r = cycle.solve(T_evap=max(t - 8.0, -40.0), T_cond=d.condensing_temp, **fixed)
                        value = r.heating_capacity_kw / r.compressor_power_kw
                    else:
                        value = cycle.solve(T_evap=d.evaporating_temp, T_cond=min(t + 12.0, 70.0), **fixed).cop
                except (RefrigerantError, ValueError):
                    return None
            if heating and -8.3 <= t <= 7.2:
                value *= 0.95
            return value

        weather = load_city(d.city)
        filled = []
        for edges, fn, heating in [(annual._HEAT_EDGES, heating_load, True), (annual._COOL_EDGES, cooling_load, False)]:
            out = []
            for b in weather.to_bin_table(edges, load_fraction_fn=fn):
                cop = cop_of(b.t_out, b.load_fraction, heating)
                if cop is not None:
                    out.append(Bin(b.t_out, b.hours, b.load_fraction, cop))
            filled.append(out)
        heat, cool = filled
        design_kw = cycle.solve(T_evap=d.evaporating_temp, T_cond=d.condensing_temp, Q_evap=d.cooling_capacity,
                                **fixed).heating_capacity_kw
        full = cycle.solve(T_evap=d.evaporating_temp, T_cond=d.condensing_temp, **fixed)
        cop_full = full.cooling_capacity_kw / full.compressor_power_kw
        iplv = SeasonalPerformance.ipvl({p: p * cop_full / system.part_load_factor(p) for p in (1.0, 0.75, 0.5, 0.25)})
        scop = SeasonalPerformance.scop(heat, bins_cooling=cool, design_capacity_kw=design_kw)
        seer, hspf = SeasonalPerformance.seer_hspf(cool, heat)
        dh = sum(b.hours * b.load_fraction * design_kw for b in heat)
        eh = sum(b.hours * b.load_fraction * design_kw / b.cop_at_bin for b in heat)
        dc = sum(b.hours * b.load_fraction * d.cooling_capacity for b in cool)
        ec = sum(b.hours * b.load_fraction * d.cooling_capacity / b.cop_at_bin for b in cool)
        return {"gwp_check": gwp_check(d.refrigerant), "iplv": iplv, "scop_heating": scop.scop_h,
                "seer": seer, "hspf": hspf, "seasonal_cop": (dh + dc) / (eh + ec)}

    reference, result = python_way(), ours()
    assert all(abs(reference[k] - result[k]) <= 1e-9 * abs(result[k]) for k in reference if k != "gwp_check")
    return ours, {"pure Python with the same services": python_way}
