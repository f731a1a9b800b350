"""Thermal-bridge Psi values: defaults, the optional 2D backend and its warnings."""

import math
import sys
import warnings
from types import SimpleNamespace

import pytest

from fakes import import_failure, typical_office
from pelorand.core import fem_thermal_2d
from pelorand.data.thermal_data_loader import load_key_values
from pelorand.suites.thermal.building_hvac import glessin
from pelorand.suites.thermal.building_hvac.models import ThermalBridge

BACKEND = "pelorand.core.fem_thermal_2d"
UNAVAILABLE = "use_fem_glessin=true but FEniCSx is unavailable: using EN ISO 14683 default Psi values"


def bridges(*types):
    return [ThermalBridge(type=t, geometry_params={"n": i}, materials={"m": i}) for i, t in enumerate(types)]


def run(building):
    """run_glessin with every warning recorded: (result, [(message, filename), ...])."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = glessin.run_glessin(building)
    return result, [(str(w.message), w.filename, w.category) for w in caught]


def fake_backend(psi_of):
    """A ThermalBridge2D whose psi is psi_of(geometry_params); constructions and calls recorded."""

    class Backend:
        created = []
        calls = []

        @classmethod
        def is_available(cls):
            return True

        def __init__(self, *args, **kwargs):
            Backend.created.append((args, kwargs))

        def compute_psi_value(self, *args, **kwargs):
            Backend.calls.append((args, kwargs))
            return type("Result", (), {"psi": psi_of(args[0])})()

    return Backend


def test_module_set_up():
    table = load_key_values("glessin_psi_defaults")
    assert glessin.__all__ == ["BuildingThermalBridge", "run_glessin"]
    assert glessin._ENG == table
    assert list(glessin._DEFAULT_PSI.items()) == [("window_frame", float(table["psi_window_frame"])),
                                                  ("balcony_slab", float(table["psi_balcony_slab"])),
                                                  ("beam_column", float(table["psi_beam_column"]))]
    assert glessin.warnings is warnings


def test_import_fails_on_a_missing_default():
    assert import_failure("pelorand.suites.thermal.building_hvac.glessin",
                          missing={"glessin_psi_defaults": ["psi_beam_column"]}) == ("KeyError", ("psi_beam_column",))


@pytest.mark.parametrize("listed", [None, []])
def test_no_bridges(listed):
    assert run(typical_office(glessins=listed)) == ({"glessin_psi_values": {}, "used_fem": False}, [])
    # asked for the backend, which this package does not ship: one warning, at the caller's line
    result, caught = run(typical_office(glessins=listed, use_fem_glessin=True))
    assert result == {"glessin_psi_values": {}, "used_fem": False}
    assert caught == [(UNAVAILABLE, __file__, UserWarning)]


def test_defaults_unknown_types_and_duplicates(monkeypatch):
    # not asked for: the backend module is never imported
    monkeypatch.setitem(sys.modules, BACKEND, None)
    building = typical_office(glessins=bridges("beam_column", "corner", "window_frame", "beam_column"))
    result, caught = run(building)
    assert caught == [] and result["used_fem"] is False
    assert list(result["glessin_psi_values"].items()) == [
        ("beam_column", glessin._DEFAULT_PSI["beam_column"]), ("corner", 0.1),
        ("window_frame", glessin._DEFAULT_PSI["window_frame"])]
    with pytest.raises(ImportError):
        glessin.run_glessin(building.model_copy(update={"use_fem_glessin": True}))


def test_unavailable_backend_warns_once_per_run():
    building = typical_office(glessins=bridges("balcony_slab", "window_frame"), use_fem_glessin=True)
    result, caught = run(building)
    assert caught == [(UNAVAILABLE, __file__, UserWarning)]
    assert result == {"glessin_psi_values": {"balcony_slab": glessin._DEFAULT_PSI["balcony_slab"],
                                             "window_frame": glessin._DEFAULT_PSI["window_frame"]}, "used_fem": False}


def test_available_backend_values_and_calls(monkeypatch):
    backend = fake_backend(lambda geometry: [0.05, -0.02, 1][geometry["n"]])
    monkeypatch.setattr(fem_thermal_2d, "ThermalBridge2D", backend)
    monkeypatch.setattr(glessin, "_DEFAULT_PSI", None)  # the defaults are not consulted
    items = bridges("window_frame", "corner", "window_frame")
    result, caught = run(typical_office(glessins=items, use_fem_glessin=True))
    assert caught == []
    assert result == {"glessin_psi_values": {"window_frame": 1.0, "corner": -0.02}, "used_fem": True}
    assert type(result["glessin_psi_values"]["window_frame"]) is float
    assert backend.created == [((), {})] * 3
    assert backend.calls == [((b.geometry_params, b.materials), {"use_fem": True}) for b in items]


@pytest.mark.parametrize(
    "failure, text",
    [(RuntimeError("mesh failed"), "mesh failed"), (float("nan"), "Psi must be finite, got nan"),
     (float("inf"), "Psi must be finite, got inf"), ("n/a", "could not convert string to float: 'n/a'")],
)
def test_a_failing_bridge_warns_and_falls_back_alone(monkeypatch, failure, text):
    def psi_of(geometry):
        if geometry["n"] != 1:
            return 0.25
        if isinstance(failure, Exception):
            raise failure
        return failure

    monkeypatch.setattr(fem_thermal_2d, "ThermalBridge2D", fake_backend(psi_of))
    result, caught = run(typical_office(glessins=bridges("window_frame", "balcony_slab", "roof_edge"), use_fem_glessin=True))
    assert caught == [(f"FEM Psi failed for 'balcony_slab' ({text}); using EN ISO 14683 default", __file__, UserWarning)]
    assert result == {"glessin_psi_values": {"window_frame": 0.25, "balcony_slab": glessin._DEFAULT_PSI["balcony_slab"],
                                             "roof_edge": 0.25}, "used_fem": True}
    assert all(math.isfinite(v) for v in result["glessin_psi_values"].values())


@pytest.mark.parametrize("where, error", [("is_available", RuntimeError), ("compute_psi_value", KeyboardInterrupt)])
def test_availability_errors_and_interrupts_propagate(monkeypatch, where, error):
    def fail(*args, **kwargs):
        raise error("stop")

    backend = fake_backend(lambda geometry: 0.1)
    setattr(backend, where, classmethod(fail) if where == "is_available" else fail)
    monkeypatch.setattr(fem_thermal_2d, "ThermalBridge2D", backend)
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # and no warning on the way
        with pytest.raises(error, match="stop"):
            glessin.run_glessin(typical_office(glessins=bridges("window_frame"), use_fem_glessin=True))


def test_bridge_fields_are_read_in_call_order(monkeypatch):
    monkeypatch.setattr(fem_thermal_2d, "ThermalBridge2D", fake_backend(lambda geometry: 0.5))
    calc = glessin.BuildingThermalBridge(typical_office())
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        assert calc._bridge_psi(SimpleNamespace(type="roof_edge"), True) == 0.1
    assert [str(w.message) for w in caught] == [
        "FEM Psi failed for 'roof_edge' ('types.SimpleNamespace' object has no attribute 'geometry_params');"
        " using EN ISO 14683 default"]


def test_bridges_removed_by_a_replaced_method_end_the_loop_as_in_python():
    building = typical_office(glessins=bridges("beam_column", "corner", "window_frame"))

    class Emptying(glessin.BuildingThermalBridge):
        def _bridge_psi(self, bridge, fem):
            building.glessins.clear()
            return super()._bridge_psi(bridge, fem)

    assert Emptying(building).run()["glessin_psi_values"] == {"beam_column": glessin._DEFAULT_PSI["beam_column"]}
