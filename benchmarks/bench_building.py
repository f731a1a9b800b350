"""The building pipeline's headline calls on the compiled services against the
same calls on the plain-Python reference services (tests/reference), which
is how they ran before the services were compiled."""
import math
import pathlib
import sys

from harness import case

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))

from fakes.oracle import all_reference_services  # noqa: E402

_VARY = {"wall_u": [0.3, 0.45, 0.6], "window_shgc": [0.25, 0.4, 0.55], "system_cop": [3.0, 4.0, 5.0]}
_LABEL = "Python reference services"


def _office():
    from pelorand.suites.thermal.building_hvac.models import BuildingHVACInput

    return BuildingHVACInput(city="beijing")


def _numbers(value):
    if isinstance(value, dict):
        value = list(value.values())
    elif hasattr(value, "model_dump"):
        value = list(value.model_dump().values())
    if isinstance(value, (list, tuple)):
        for item in value:
            yield from _numbers(item)
    elif isinstance(value, float):
        yield value


def _against_reference(call):
    """(call, the call on the reference services), after checking that their figures agree."""
    def today():
        with all_reference_services():
            return call()

    ours, theirs = list(_numbers(call())), list(_numbers(today()))
    assert len(ours) == len(theirs) and all(math.isclose(a, b, rel_tol=1e-12, abs_tol=1e-9) for a, b in zip(ours, theirs))
    return call, {_LABEL: today}


@case("building run_loads(), typical office, Beijing", median_of=21)
def bench_run_loads():
    from pelorand.suites.thermal.building_hvac.loads import run_loads

    building = _office()
    return _against_reference(lambda: run_loads(building))


@case("building BuildingLoads(...).run_hourly(), typical office, Beijing", median_of=7)
def bench_run_hourly():
    from pelorand.suites.thermal.building_hvac.loads import BuildingLoads

    building = _office()
    return _against_reference(lambda: BuildingLoads(building).run_hourly())


@case("building hvac_design(), typical office, Beijing", median_of=21)
def bench_hvac_design():
    from pelorand.suites.thermal.building_hvac.design import hvac_design

    building = _office()
    return _against_reference(lambda: hvac_design(building))


@case("building scan_design, 27 points, typical office, Beijing", median_of=5)
def bench_scan_design():
    from pelorand.suites.thermal.building_hvac.virdask import scan_design

    building = _office()
    return _against_reference(lambda: scan_design(building, _VARY))
