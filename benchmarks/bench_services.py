"""The compiled solar, sun-geometry and psychrometric services against today's
plain-Python services (tests/reference), called one hour at a time and through
the hourly loops of the loads."""
import pathlib
import sys

from harness import case

# The plain-Python services live with the tests, as their oracle.
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))


def _beijing():
    from pelorand.suites.thermal.building_hvac.loads import BuildingLoads
    from pelorand.suites.thermal.building_hvac.models import BuildingHVACInput

    return BuildingLoads(BuildingHVACInput(city="beijing"))


@case("solar services, a year of hours for one south window")
def bench_solar_calls():
    import reference.solar as today

    from pelorand.suites.thermal.building_hvac import solar

    calc = _beijing()
    ghi = calc._weather.solar_series().tolist()

    def year(services):
        total = 0.0
        for k in range(8760):
            it = services.tilted_irradiance(39.93, k // 24, k % 24, "S", 90.0, ghi[k])
            if it > 0.0:
                altitude, _ = services.solar_position(39.93, k // 24, k % 24)
                total += services.shgc_corrected(0.4, 90.0 - altitude) * it
        return total

    assert year(solar) == year(today)
    return (lambda: year(solar)), {"plain-Python services": lambda: year(today)}


@case("moist-air services, a year of outdoor states")
def bench_psychrometric_calls():
    import reference.psychrometrics as today

    from pelorand.core import psychrometrics

    calc = _beijing()
    states = list(zip(calc._weather.temperature_series().tolist(), calc._weather.humidity_series().tolist()))

    def year(services):
        return [services.enthalpy(t, services.mixing_ratio(rh / 100.0 * services.saturated_vapor_pressure(t)))
                for t, rh in states]

    assert year(psychrometrics) == year(today)
    return (lambda: year(psychrometrics)), {"plain-Python services": lambda: year(today)}


@case("loads with the compiled services: window solar gains and outdoor-air load, a year")
def bench_loads_services():
    from fakes.oracle import reference_services

    calc = _beijing()
    t, rh = calc._weather.temperature_series(), calc._weather.humidity_series()
    flow = calc._ventilation_flow_series(t.size, False)

    def year():
        return calc._solar_flux_year(), calc._ventilation_flux(t, rh, 26.0, flow)

    def today():
        with reference_services():
            return year()

    assert all((a == b).all() for a, b in zip(year(), today()))
    return year, {"with the plain-Python services": today}
