"""Python's object protocol for the compiled modules: their functions are Python functions (they
pickle by reference, show their parameters and annotations, take weak references, and a wrong call
gets Python's TypeError), classes construct through the __init__ they have now, instances copy,
pickle and take weak references as a Python class's do, mock's autospec sees every method, a module
imports a second time, the conduction records are dataclasses, and work runs in real worker
processes."""
import copy
import dataclasses
import functools
import importlib
import importlib.machinery
import inspect
import multiprocessing
import pathlib
import pickle
import subprocess
import sys
import types
import unittest.mock
import warnings
import weakref
from concurrent.futures import ProcessPoolExecutor

import numpy as np
import pytest

import pelorand
from fakes import typical_office
from fakes.furnace import furnace
from pelorand import _commoncheck as cc
from pelorand._protocol import is_compiled
from pelorand.core.dobrek import VialHeatTransferModel
from pelorand.core.geometry import Geometry
from pelorand.core.ostivar import BoundaryCondition, HeatTransferSolver, MaterialProperty, Solution
from pelorand.suites.thermal.building_hvac.design import hvac_design
from pelorand.suites.thermal.building_hvac.loads import BuildingLoads, run_loads
from pelorand.suites.thermal.building_hvac.virdask import scan_design
from pelorand.suites.thermal.furnace.falvorn import FurnaceHeatBalance
from pelorand.suites.thermal.furnace.transient import FurnaceTransientCycle, run_transient_cycle
from pelorand.suites.thermal.heatpump.brumelt import borefield_length, g_factor

PACKAGE = pathlib.Path(pelorand.__file__).parent
UNKNOWN = "__no_such_argument__"


def compiled_modules(private=False):
    """Import paths of the package's public extension modules (and the private ones too)."""
    names = []
    for path in sorted(PACKAGE.rglob("*")):
        for suffix in importlib.machinery.EXTENSION_SUFFIXES:
            if path.name.endswith(suffix):
                dotted = path.relative_to(PACKAGE.parent).as_posix()[: -len(suffix)].replace("/", ".")
                if private or not dotted.rsplit(".", 1)[1].startswith("_"):
                    names.append(dotted)
                break
    return names


def public_callables(module):
    """(qualified name, function, is an instance method) of each public function, and each public method and
    __init__ of each public class."""
    for name, value in vars(module).items():
        if name.startswith("_") or getattr(value, "__module__", None) != module.__name__:
            continue
        if isinstance(value, type):
            for member, attr in vars(value).items():
                method = not isinstance(attr, staticmethod)
                fn = attr if method else attr.__func__
                if is_compiled(fn) and (not member.startswith("_") or member == "__init__"):
                    yield f"{name}.{member}", fn, method
        elif callable(value):
            yield name, value, False


MODULES = compiled_modules()


def test_the_walk_finds_the_compiled_modules():
    assert {"pelorand.core.ostivar", "pelorand.suites.thermal.building_hvac.loads",
            "pelorand.suites.pharma.lyophilization.quendal"} <= set(MODULES)
    assert not any(name.rsplit(".", 1)[1].startswith("_") for name in MODULES)


@pytest.mark.parametrize("module_name", MODULES)
def test_functions_and_methods_are_python_functions(module_name):
    module = importlib.import_module(module_name)
    found = list(public_callables(module))
    assert found
    for qualname, fn, method in found:
        assert is_compiled(fn) and isinstance(fn, types.FunctionType), qualname
        assert fn.__qualname__ == qualname and fn.__module__ == module_name
        for protocol in (0, pickle.HIGHEST_PROTOCOL):
            assert pickle.loads(pickle.dumps(fn, protocol)) is fn, qualname
        assert copy.deepcopy(fn) is fn
        assert weakref.ref(fn)() is fn
        params = inspect.signature(fn).parameters
        assert not any(name.startswith("arg") for name in params), qualname  # nanobind's unnamed arguments
        if method:
            assert next(iter(params)) == "self", qualname
        if not any(p.kind == inspect.Parameter.VAR_KEYWORD for p in params.values()):
            with pytest.raises(TypeError) as err:
                fn(**{UNKNOWN: 1})
            assert str(err.value) == f"{qualname}() got an unexpected keyword argument '{UNKNOWN}'"
            with pytest.raises(TypeError):  # the spy checks the call against the parameters
                unittest.mock.create_autospec(fn)(**{UNKNOWN: 1})


@pytest.mark.parametrize("module_name", compiled_modules(private=True))
def test_every_function_and_method_of_a_module_or_class_is_a_python_function(module_name):
    """Every callable a compiled module or its classes hold (vars()), private and double-underscore
    ones included, is a Python function, a class or one of Python's own built-in callables: none is
    left a binding, which would neither show a signature nor pickle."""
    module = importlib.import_module(module_name)
    places = [(module_name, module)] + [(f"{module_name}.{name}", value) for name, value in vars(module).items()
                                        if isinstance(value, type) and value.__module__ == module_name]
    for where, place in places:
        for name, value in vars(place).items():
            fn = value.__func__ if isinstance(value, (staticmethod, classmethod)) else value
            if not callable(fn) or isinstance(fn, type):
                continue
            assert type(fn).__module__ != "nanobind", f"{where}.{name}"
            if is_compiled(fn):
                assert pickle.loads(pickle.dumps(fn)) is fn, f"{where}.{name}"
                assert fn.__code__.co_filename == f"<compiled {fn.__module__}{'.'.join(['', *fn.__qualname__.split('.')[:-1]])}>"
                inspect.signature(fn)


@pytest.mark.parametrize("module_name", MODULES)
def test_fast_paths_recognise_what_the_module_exposes(module_name):
    module = importlib.import_module(module_name)
    own = getattr(module, "_native_operations", {})
    places = [module] + [v for v in vars(module).values() if isinstance(v, type)]
    for name, fn in own.items():
        assert is_compiled(fn), name
        assert any(inspect.getattr_static(place, name, None) in (fn, staticmethod(fn)) or getattr(place, name, None) is fn
                   for place in places), name


FREEZING = "pelorand.suites.pharma.lyophilization.freezing"
YELM = "pelorand.suites.pharma.lyophilization.yelm"
WINDOW = ("t_start: float, t_window: float = 30.0, V_chamber: float = 0.5, T_chamber: float = 25.0, "
          "leak_rate: float = 0.0, n_vials: int = 1000")
ANNOTATED = {
    (FREEZING, "freeze_point_from_solids"): "(solids_concentration: float, molar_mass: float = 0.3423) -> float",
    (FREEZING, "freeze_trajectory"): (
        "(recipe: pelorand.config.pharma_schemas.FreezeRecipe, T_start: float, t_end: float, dt: float = 1.0, "
        "solids_concentration: float = 0.05, eutectic_temperature_C: float = -21.0, molar_mass: float = 0.3423) "
        f"-> {FREEZING}.FreezeTrajectory"),
    (FREEZING, "_validate_recipe"): (
        "(recipe: pelorand.config.pharma_schemas.FreezeRecipe, t_f: float, t_start: float) -> None"),
    (YELM, "_interp"): "(result, name: str, t: float) -> float",
    (YELM, "_result_context"): "(result, t_start: float) -> dict",
    (YELM, "simulate_pressure_rise"): f"(result, {WINDOW}) -> {YELM}.YELMCurve",
    (YELM, "invert_pressure_rise"): f"(curve, linear_fraction: float = 0.3) -> {YELM}.MTMResult",
    (YELM, "invert_from_synthetic"): f"(result, {WINDOW}) -> tuple[{YELM}.MTMResult, {YELM}.YELMCurve]",
}


def test_signatures_show_the_annotations_the_module_gives_and_no_others():
    module = importlib.import_module(YELM)
    assert module.simulate_pressure_rise.__annotations__["return"] is module.YELMCurve
    for (module_name, name), shown in ANNOTATED.items():
        assert str(inspect.signature(getattr(importlib.import_module(module_name), name))) == shown, name
    for module_name in MODULES:
        module = importlib.import_module(module_name)
        for name, fn in vars(module).items():
            if is_compiled(fn) and fn.__module__ == module_name and (module_name, name) not in ANNOTATED:
                assert fn.__annotations__ == {}, (module_name, name)


@pytest.mark.parametrize(
    "fn, parameters",
    [
        (borefield_length, "(*, qlc_kw, qlh_kw, cop_c, cop_h, plfm, eflh_c_h, eflh_h_h, k_ground_w_mk, alpha_m2_day, "
                           "t_ground_c, t_wi_c, t_wo_c, fsc, rb=None, capacity_kw=None, t_wh_c=None, t_wh_out_c=None, "
                           "bore_diameter_m=None, years=10, month_days=30.0, peak_hours=4.0, tp_c=None)"),
        (FurnaceTransientCycle, "(design_input, *, batch_load_kg, load_cp_kj_kgk, warmup_hours, step_hours=0.25, "
                                "t_init=20.0, soak_hours=None, cooldown_hours=2.0)"),
        (HeatTransferSolver, "(geometry, material, method='crank_nicolson', adaptive_dt=False)"),
        (HeatTransferSolver.solve, "(self, T_initial, bc, t_span, dt, callback=None)"),
        (BuildingLoads.run_hourly, "(self, dcv=None)"),
        (VialHeatTransferModel.kv_vs_pressure, "(P_list, **kwargs)"),
        (importlib.import_module("pelorand.suites.pharma.lyophilization.reference").lookup_excipient,
         "(name, *, table=None, strict=False)"),
        (importlib.import_module("pelorand.suites.pharma.lyophilization.quendal").compute_quendal,
         "(base, T_shelf_range=(-40.0, 0.0, 0.5), P_range=(5.0, 30.0, 0.5), coarse=True, parallel=0)"),
        (importlib.import_module("pelorand.suites.thermal.building_hvac.virdask").optimize_design,
         "(design_input, objective='min_annual_energy', constraint_peak_load_kw=None, n_trials=100, seed=42)"),
    ],
)
def test_signatures_give_the_parameters_defaults_and_keyword_only_markers(fn, parameters):
    assert str(inspect.signature(fn)) == parameters


def test_bound_methods_and_tools_that_read_signatures():
    loads = BuildingLoads(typical_office())
    assert str(inspect.signature(loads.run_hourly)) == "(dcv=None)"
    again = pickle.loads(pickle.dumps(loads.run))
    assert again.__func__ is BuildingLoads.run and type(again.__self__) is BuildingLoads
    assert str(inspect.signature(functools.wraps(g_factor)(lambda *a: None))) == "(fo)"
    fake = unittest.mock.create_autospec(g_factor, return_value=1.0)
    assert fake(fo=0.5) == 1.0
    with pytest.raises(TypeError, match="too many positional arguments"):
        fake(0.5, 2.0)


# A design with every field the three-pulse sizing requires.
BORE = dict(qlc_kw=100.0, qlh_kw=80.0, cop_c=4.0, cop_h=3.5, plfm=0.4, eflh_c_h=800.0, eflh_h_h=1000.0,
            k_ground_w_mk=2.0, alpha_m2_day=0.08, t_ground_c=15.0, t_wi_c=30.0, t_wo_c=35.0, fsc=1.04)
TRANSIENT = dict(batch_load_kg=100.0, load_cp_kj_kgk=0.5, warmup_hours=2.0)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: scan_design(typical_office(), vary={}, njobs=2),
         "scan_design() got an unexpected keyword argument 'njobs'"),
        (lambda: borefield_length(**{k: v for k, v in BORE.items() if k != "fsc"}),
         "borefield_length() missing 1 required keyword-only argument: 'fsc'"),
        (lambda: borefield_length(1.0, **BORE),
         "borefield_length() takes 0 positional arguments but 1 positional argument (and 13 keyword-only arguments) "
         "were given"),
        (lambda: g_factor(), "g_factor() missing 1 required positional argument: 'fo'"),
        (lambda: g_factor(1.0, 2.0), "g_factor() takes 1 positional argument but 2 were given"),
        (lambda: run_loads(typical_office(), design_input=None),
         "run_loads() got multiple values for argument 'design_input'"),
        (lambda: BuildingLoads(), "BuildingLoads.__init__() missing 1 required positional argument: 'design_input'"),
        (lambda: BuildingLoads(typical_office()).run_hourly(True, False),
         "BuildingLoads.run_hourly() takes from 1 to 2 positional arguments but 3 were given"),
        (lambda: BuildingLoads.run(), "BuildingLoads.run() missing 1 required positional argument: 'self'"),
        (lambda: VialHeatTransferModel.mean_free_path(1.0),
         "VialHeatTransferModel.mean_free_path() missing 1 required positional argument: 'temperature'"),
        (lambda: VialHeatTransferModel(1),
         "VialHeatTransferModel.__init__() takes 1 positional argument but 2 were given"),
        (lambda: run_transient_cycle(furnace(), 1.0, **TRANSIENT),
         "run_transient_cycle() takes 1 positional argument but 2 positional arguments (and 3 keyword-only arguments) "
         "were given"),
        # An unknown extra keyword reaches the constructor, which refuses it as Python's would.
        (lambda: run_transient_cycle(furnace(), speed=2.0, **TRANSIENT),
         "FurnaceTransientCycle.__init__() got an unexpected keyword argument 'speed'"),
        (lambda: MaterialProperty(1.0, 2.0),
         "MaterialProperty.__init__() missing 1 required positional argument: 'cp'"),
    ],
)
def test_a_wrong_call_gets_pythons_message(call, message):
    with pytest.raises(TypeError) as err:
        call()
    assert str(err.value) == message


def test_only_a_wrong_call_is_explained():
    # The arguments fit the parameters; the binding refuses their types, and says so.
    with pytest.raises(TypeError, match="incompatible function arguments"):
        cc.busy_loop("soon", True)
    # A subclass's constructor goes through the compiled __init__ as well.

    class Loads(BuildingLoads):
        pass

    with pytest.raises(TypeError) as err:
        Loads(typical_office(), 2)
    assert str(err.value) == "BuildingLoads.__init__() takes 2 positional arguments but 3 were given"


# ------------------------------------------------------------------ instances

SLAB = Geometry("slab", 0.05, 21)
T0 = np.full(21, 20.0)
BC = BoundaryCondition("convection", 25.0, 200.0)


def solver_run(solver):
    return solver.solve(T0, BC, (0.0, 600.0), 2.0)


def compute_building_results():
    design = typical_office()
    loads = run_loads(design)
    energy = importlib.import_module("pelorand.suites.thermal.building_hvac.energy").run_energy(design, loads)
    return design, loads, energy


@pytest.fixture(scope="module")
def building_results():
    return compute_building_results()


def constructions(results):
    """(class, args, kwargs, run) of every public compiled class: run gives the results of an instance to
    compare. The classes are looked up in their modules as they are now."""
    def cls(module, name):
        return getattr(importlib.import_module(module), name)

    from pelorand.suites.thermal.heatpump.models import HeatPumpDesignInput

    design, loads, energy_result = results
    hourly = {"hourly_cooling_load_kw": [0.0, 20.0, 50.0], "hourly_heating_load_kw": [30.0, 0.0, 0.0],
              "peak_cooling_load_kw": 50.0}
    material = MaterialProperty(1.0, 2000.0, 900.0)
    run = lambda obj: obj.run()  # noqa: E731
    building = "pelorand.suites.thermal.building_hvac."
    furnace_ = "pelorand.suites.thermal.furnace."
    return [
        (cls("pelorand.core.dobrek", "VialHeatTransferModel"), (), {}, lambda m: m.vial_ostivar_coefficient(13.0)),
        (cls("pelorand.core.ostivar", "HeatTransferSolver"), (SLAB, material), {}, solver_run),
        (cls("pelorand.core.ostivar", "HeatTransferSolver"), (SLAB, material, "explicit"), {}, solver_run),
        (cls(building + "loads", "BuildingLoads"), (design,), {}, run),
        (cls(building + "energy", "BuildingEnergy"), (design, loads), {}, run),
        (cls(building + "compliance", "BuildingCompliance"), (design, loads, energy_result), {}, run),
        (cls(building + "glessin", "BuildingThermalBridge"), (design,), {}, run),
        (cls(building + "pentraw", "HVACSystemEnergyModel"), (design, hourly, 1000.0), {},
         lambda m: m.run().to_dict()),
        (cls(furnace_ + "combustion", "FurnaceCombustion"), (furnace(),), {}, run),
        (cls(furnace_ + "wall", "FurnaceWall"), (furnace(),), {}, run),
        (cls(furnace_ + "falvorn", "FurnaceHeatBalance"), (furnace(),), {}, run),
        (cls(furnace_ + "transient", "FurnaceTransientCycle"), (furnace(),), TRANSIENT, run),
        (cls(furnace_ + "optimize", "FurnaceOptimizer"), (furnace(),), {}, lambda o: o.optimize(n_trials=3)),
        (cls("pelorand.suites.thermal.heatpump.annual", "AnnualSimulation"), (HeatPumpDesignInput(city="beijing"),),
         {}, run),
        (cls("pelorand.core._envelope", "EnvelopeModel"), (None,), {}, lambda m: m.internal_loads("retail", 30)),
        (cls("pelorand.core.hvac_system", "HVACSystemModel"), ("vrf", 3.5), {"temp_correction_k": 1.5},
         lambda m: (m.system_efficiency(0.1, -7.0), m.part_load_factor(0.5))),
    ]


def instances(results):
    """(instance, run) of every public compiled class."""
    return [(cls(*args, **kwargs), run) for cls, args, kwargs, run in constructions(results)]


COPIES = {
    "copy": copy.copy,
    "deepcopy": copy.deepcopy,
    "pickle": lambda obj: pickle.loads(pickle.dumps(obj)),
    "pickle protocol 0": lambda obj: pickle.loads(pickle.dumps(obj, 0)),
}


def as_plain(value):
    """value with every record (dataclass) in it as a dict, for np.testing.assert_equal."""
    if dataclasses.is_dataclass(value) and not isinstance(value, type):
        return {f.name: as_plain(getattr(value, f.name)) for f in dataclasses.fields(value)}
    if isinstance(value, dict):
        return {key: as_plain(item) for key, item in value.items()}
    if isinstance(value, (list, tuple)):
        return type(value)(as_plain(item) for item in value)
    return value


def test_every_public_class_is_covered(building_results):
    covered = {type(obj) for obj, _ in instances(building_results)}
    for module_name in MODULES:
        module = importlib.import_module(module_name)
        for name, value in vars(module).items():
            if (isinstance(value, type) and value.__module__ == module_name and not name.startswith("_")
                    and type(value).__name__ == "nb_type"):
                assert value in covered, name


def test_instances_copy_pickle_and_take_weak_references(building_results):
    for obj, run in instances(building_results):
        expected = as_plain(run(obj))
        assert weakref.ref(obj)() is obj
        for how, make in COPIES.items():
            other = make(obj)
            assert type(other) is type(obj) and other is not obj, how
            assert vars(other).keys() == vars(obj).keys(), (type(obj).__name__, how)
            np.testing.assert_equal(as_plain(run(other)), expected, err_msg=f"{type(obj).__name__}, {how}")


def slotted(cls):
    """A subclass of cls that declares a slot "extra", reachable here by name so that it pickles."""
    name = f"Slotted{cls.__name__}"
    if name not in globals():
        globals()[name] = type(name, (cls,), {"__slots__": ("extra",), "__module__": __name__})
    return globals()[name]


def test_a_subclass_with_slots_keeps_them_in_its_copies(building_results):
    for cls, args, kwargs, run in constructions(building_results):
        obj = slotted(cls)(*args, **kwargs)
        obj.extra = ["x"]
        expected = as_plain(run(obj))
        for how, make in COPIES.items():
            other = make(obj)
            assert type(other) is type(obj) and other.extra == ["x"], (cls.__name__, how)
            np.testing.assert_equal(as_plain(run(other)), expected, err_msg=f"{cls.__name__}, {how}")
        assert copy.deepcopy(obj).extra is not obj.extra and copy.copy(obj).extra is obj.extra


def test_construction_calls_the_init_the_class_has_now(building_results):
    for cls, args, kwargs, run in constructions(building_results):
        expected = as_plain(run(cls(*args, **kwargs)))
        original = vars(cls)["__init__"]
        with unittest.mock.patch.object(cls, "__init__", autospec=True, side_effect=original) as init:
            obj = cls(*args, **kwargs)
        init.assert_called_once_with(obj, *args, **kwargs)
        np.testing.assert_equal(as_plain(run(obj)), expected)
        seen = []

        def replacement(self, *a, **k):
            seen.append(self)
            original(self, *a, **k)

        cls.__init__ = replacement
        try:
            obj = cls(*args, **kwargs)
        finally:
            cls.__init__ = original
        assert seen == [obj], cls.__name__
        np.testing.assert_equal(as_plain(run(obj)), expected)


def test_init_and_setstate_run_again_on_a_built_instance(building_results):
    for cls, args, kwargs, run in constructions(building_results):
        obj = cls(*args, **kwargs)
        expected = as_plain(run(obj))
        saved = obj.__getstate__()
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            for again in (lambda: obj.__init__(*args, **kwargs), lambda: obj.__setstate__(saved),
                          lambda: obj.__setstate__(saved), lambda: obj.__init__(*args, **kwargs)):
                assert again() is None
                np.testing.assert_equal(as_plain(run(obj)), expected, err_msg=cls.__name__)


def test_methods_take_weak_references_and_spies_see_them(building_results):
    from pelorand.core.hvac_system import HVACSystemModel

    with pytest.raises(TypeError, match="missing a required argument: 't_out'"):
        unittest.mock.create_autospec(HVACSystemModel, instance=True).system_efficiency(0.5)
    for cls, args, kwargs, _ in constructions(building_results):
        obj = cls(*args, **kwargs)
        spy = unittest.mock.create_autospec(cls, instance=True)
        for name, attr in vars(cls).items():
            method = not isinstance(attr, staticmethod)
            fn = attr if method else attr.__func__
            if name.startswith("_") or not is_compiled(fn):
                continue
            params = list(inspect.signature(fn).parameters.values())[method:]
            fill = [None for p in params if p.default is p.empty and p.kind == p.POSITIONAL_OR_KEYWORD]
            keywords = {p.name: None for p in params if p.default is p.empty and p.kind == p.KEYWORD_ONLY}
            if method:
                bound = getattr(obj, name)
                assert weakref.WeakMethod(bound)() == bound
            where = f"{cls.__name__}.{name}"
            getattr(spy, name)(*fill, **keywords)
            with pytest.raises(TypeError):
                getattr(spy, name)(*[None] * (len(params) + 1), **keywords)
            with unittest.mock.patch.object(cls, name, autospec=True) as patched:
                getattr(obj, name)(*fill, **keywords)
                assert patched.call_args.args[: 1 + len(fill)] == ((obj,) if method else ()) + tuple(fill), where
                with pytest.raises(TypeError):
                    getattr(obj, name)(**{UNKNOWN: 1})
            assert vars(cls)[name] is attr, where


class TaggedBalance(FurnaceHeatBalance):
    """A subclass with an attribute of its own."""

    def __init__(self, design_input, tag):
        super().__init__(design_input)
        self.tag = tag


def test_a_subclass_keeps_its_type_and_attributes():
    obj = TaggedBalance(furnace(), tag=["a"])
    for how, make in COPIES.items():
        other = make(obj)
        assert type(other) is TaggedBalance and other.tag == ["a"], how
        np.testing.assert_equal(as_plain(other.run()), as_plain(obj.run()))
    assert copy.deepcopy(obj).tag is not obj.tag and copy.copy(obj).tag is obj.tag


def test_a_copied_solver_starts_without_the_cached_factors():
    solver = HeatTransferSolver(SLAB, MaterialProperty(1.0, 2000.0, 900.0))
    first = solver_run(solver)
    assert solver._theta_cache
    for make in COPIES.values():
        other = make(solver)
        assert other._theta_cache == {} and solver._theta_cache
        np.testing.assert_array_equal(solver_run(other).T_final, first.T_final)


SECOND_IMPORT = """
import gc, importlib, pathlib, sys
import numpy as np
sys.path[:0] = [{tests!r}]
import test_object_protocol as t

def figures():
    return [t.as_plain(run(cls(*args, **kwargs)))
            for cls, args, kwargs, run in t.constructions(t.compute_building_results())]

expected = figures()
names = [path.relative_to(t.PACKAGE.parent).as_posix().split(".")[0].replace("/", ".")
         for path in sorted(t.PACKAGE.rglob("*.so"))]
names = [name for name in names if not name.endswith("_commoncheck")]
loads = importlib.import_module("pelorand.suites.thermal.building_hvac.loads")
design = t.typical_office()
peak = loads.run_loads(design)["peak_cooling_load_kw"]

# A second import of each module works: a new module, its functions and classes defined afresh.
first = {{name: importlib.import_module(name) for name in names}}
for name in names:
    del sys.modules[name]
for name in names:
    again = importlib.import_module(name)
    assert again is not first[name], name
    found = list(t.public_callables(again))
    assert all(t.is_compiled(fn) for _, fn, _ in found), name
np.testing.assert_equal(figures(), expected)
assert first["pelorand.suites.thermal.building_hvac.loads"].run_loads(design)["peak_cooling_load_kw"] == peak
importlib.reload(sys.modules["pelorand.suites.thermal.building_hvac.loads"])

# An import that fails leaves the module imported before as it was.
sys.modules["pelorand._protocol"] = None
for name in names:
    before = sys.modules.pop(name)
    try:
        importlib.import_module(name)
    except ImportError:
        pass
    else:
        raise AssertionError(name + " imported without its protocol helpers")
    sys.modules[name] = before
del sys.modules["pelorand._protocol"]
np.testing.assert_equal(figures(), expected)

# A class whose __init__ is replaced, and released, constructs through the replacement.
for cls, args, kwargs, run in t.constructions(t.compute_building_results()):
    called = []
    cls.__init__ = lambda self, *a, **k: called.append(a)
    gc.collect()
    obj = cls(*args, **kwargs)
    assert called == [tuple(args)] and type(obj) is cls, cls
print("ok")
"""


def test_a_module_imported_again_or_a_class_given_a_new_init_works():
    script = SECOND_IMPORT.format(tests=str(pathlib.Path(__file__).parent))
    done = subprocess.run([sys.executable, "-W", "error", "-c", script], capture_output=True, text=True,
                          timeout=600)
    assert done.returncode == 0 and done.stdout.strip() == "ok", done.stderr[-3000:]
    assert "Exception ignored" not in done.stderr  # nanobind's warnings cannot raise


# -------------------------------------------------------------------- records


def test_conduction_records_are_dataclasses():
    assert [f.name for f in dataclasses.fields(MaterialProperty)] == ["k", "rho", "cp"]
    assert [f.name for f in dataclasses.fields(BoundaryCondition)] == ["type", "value", "T_inf"]
    assert [f.name for f in dataclasses.fields(Solution)] == [
        "t", "T_history", "T_final", "T_center", "T_surface", "method", "n_steps", "convergence_info"]
    material = MaterialProperty(1.0, 1000.0, 900.0)
    assert dataclasses.asdict(material) == {"k": 1.0, "rho": 1000.0, "cp": 900.0}
    assert dataclasses.replace(material, cp=1000.0).thermal_diffusivity(0.0) == 1e-06
    with pytest.raises(ValueError, match=r"^Thermal conductivity k must be > 0, got 0$"):
        dataclasses.replace(material, k=0)  # a replaced record is checked as a new one
    with pytest.raises(ValueError, match=r"^Convection BC requires T_inf \(ambient temperature\)\.$"):
        dataclasses.replace(BoundaryCondition("dirichlet", 5.0), type="convection")
    material.note = "kiln brick"  # records take new attributes
    assert pickle.loads(pickle.dumps(material)) == MaterialProperty(1.0, 1000.0, 900.0)
    assert pickle.loads(pickle.dumps(material)).note == "kiln brick"


def test_the_solver_calls_a_material_method_set_on_the_instance():
    plain = MaterialProperty(1.0, 2000.0, 900.0)
    doubled = MaterialProperty(1.0, 2000.0, 900.0)
    doubled.get_k = lambda T: 2.0
    for method in ("explicit", "crank_nicolson"):
        a = solver_run(HeatTransferSolver(SLAB, plain, method)).T_final
        b = solver_run(HeatTransferSolver(SLAB, doubled, method)).T_final
        c = solver_run(HeatTransferSolver(SLAB, MaterialProperty(2.0, 2000.0, 900.0), method)).T_final
        assert not np.array_equal(a, b)
        np.testing.assert_allclose(b, c, rtol=1e-12)


# ----------------------------------------------------------- worker processes


def test_a_process_pool_maps_designs_and_returns_a_solution():
    designs = [typical_office(), typical_office(city="harbin")]
    solver = HeatTransferSolver(SLAB, MaterialProperty(1.0, 2000.0, 900.0))
    with ProcessPoolExecutor(2, mp_context=multiprocessing.get_context("spawn")) as pool:
        pooled = list(pool.map(hvac_design, designs))
        solution = pool.submit(solver.solve, T0, BC, (0.0, 600.0), 2.0).result()
    assert [r.model_dump() for r in pooled] == [hvac_design(d).model_dump() for d in designs]
    assert type(solution) is Solution
    np.testing.assert_equal(as_plain(solution), as_plain(solver_run(solver)))
