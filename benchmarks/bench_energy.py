import numpy as np

from bench_loads import _share_outside
from harness import case


def _report(name, call):
    wall, outside = _share_outside(call)
    print(f"{name}: {wall * 1e3:.1f} ms, outside services {outside:.0%}, energy module {1 - outside:.0%}")


def _office():
    from pelorand.suites.thermal.building_hvac.models import BuildingHVACInput

    return BuildingHVACInput(city="beijing")


@case("energy run_energy() (bin method), typical office, Beijing")
def bench_bins():
    from pelorand.core.hvac_system import HVACSystemModel
    from pelorand.core.weather_data import load_city
    from pelorand.suites.thermal.building_hvac import energy
    from pelorand.suites.thermal.building_hvac.loads import run_loads

    building = _office()
    loads = run_loads(building)
    ours = lambda: energy.run_energy(building, loads)  # noqa: E731
    _report("run_energy()", ours)

    def python_way():
        weather = load_city(building.city, climate_scenario=building.climate_scenario)
        system = HVACSystemModel(system_type=building.system_type, rated_cop=building.system_cop, temp_correction_k=0.0)
        t = weather.temperature_series()
        out = {}
        for side, edges, day, peak, balance in [
            ("heat", energy._HEAT_EDGES, loads["heating_design_day"], loads["peak_heating_load_kw"], energy._BALANCE_T_HEAT),
            ("cool", energy._COOL_EDGES, loads["cooling_design_day"], loads["peak_cooling_load_kw"], energy._BALANCE_T_COOL),
        ]:
            t_design = float(t[24 * day:24 * day + 24].mean())
            sign = 1.0 if side == "heat" else -1.0

            def fraction(t_out):
                return float(np.clip(sign * (balance - t_out) / (sign * (balance - t_design)), 0.0, 1.0))

            elec = delivered = 0.0
            for b in weather.to_bin_table(edges, load_fraction_fn=fraction):
                if b.hours <= 0 or b.load_fraction <= 0:
                    continue
                cop = system.system_efficiency(b.load_fraction, b.t_out)
                if cop <= 0:
                    continue
                q = peak * b.load_fraction * b.hours
                delivered += q
                elec += q / cop
            out[side] = (elec, delivered)
        return out

    assert abs(python_way()["heat"][0] - ours()["annual_heating_energy_kwh"]) < 1e-6
    return ours, {"pure Python bin loop": python_way}


@case("energy run_energy_hourly(), typical office, Beijing")
def bench_hourly():
    from pelorand.core.hvac_system import HVACSystemModel
    from pelorand.core.weather_data import load_city
    from pelorand.suites.thermal.building_hvac import energy
    from pelorand.suites.thermal.building_hvac.loads import BuildingLoads

    building = _office()
    hourly = BuildingLoads(building).run_hourly()
    ours = lambda: energy.run_energy_hourly(building, hourly)  # noqa: E731
    _report("run_energy_hourly()", ours)

    def python_way():
        t_out = load_city(building.city, climate_scenario=building.climate_scenario).temperature_series()
        system = HVACSystemModel(system_type=building.system_type, rated_cop=building.system_cop, temp_correction_k=0.0)
        cool = np.asarray(hourly["hourly_cooling_load_kw"], dtype=float)
        heat = np.asarray(hourly["hourly_heating_load_kw"], dtype=float)
        pc, ph = float(hourly["peak_cooling_load_kw"]), float(hourly["peak_heating_load_kw"])
        cool_elec = heat_elec = 0.0
        for h in range(len(cool)):
            qc, qh = cool[h], heat[h]
            if qc > 0 and pc > 0:
                cool_elec += qc / system.system_efficiency(min(qc / pc, 1.2), float(t_out[h]))
            if qh > 0 and ph > 0:
                heat_elec += qh / system.system_efficiency(min(qh / ph, 1.2), float(t_out[h]))
        return cool_elec + heat_elec

    assert abs(python_way() - ours()["annual_total_energy_kwh"]) < 1e-6
    return ours, {"pure Python hourly loop": python_way}
