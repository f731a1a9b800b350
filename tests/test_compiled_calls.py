"""What a call of a compiled function does beyond its result, as a Python function's call does: a
call cycle raises what it raises for a Python function, assigned code and defaults are followed,
and profilers, tracers, tracebacks and stack readers see each call as a frame of its own, named by
its module, class and function."""
import cProfile
import faulthandler
import json
import pstats
import subprocess
import sys
import textwrap
import traceback
import warnings

import numpy as np
import pytest

from fakes import typical_office
from fakes.furnace import furnace
from pelorand.core.psychrometrics import mixing_ratio
from pelorand.suites.thermal.building_hvac.design import hvac_design
from pelorand.suites.thermal.building_hvac.loads import BuildingLoads
from pelorand.suites.thermal.furnace.falvorn import FurnaceHeatBalance
from pelorand.suites.thermal.heatpump.brumelt import g_factor

with warnings.catch_warnings():  # Python 3.15 deprecates the module; it is still a profiler to serve
    warnings.filterwarnings("ignore", "The profile module is deprecated", DeprecationWarning)
    import profile


def run_script(body, timeout=120):
    """Runs body in a fresh interpreter; returns its standard output, failing on a crash."""
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(body)], capture_output=True, text=True,
                          timeout=timeout)
    assert done.returncode == 0, (done.returncode, done.stderr[-3000:])
    return done.stdout


# ----------------------------------------------------------------- call cycles

# (cycle, what it raises). A compiled function calls the binding its globals hold. A bound method
# passes one argument more at each turn: the function binds its arguments first and refuses them at
# the second turn, as a plain Python function does.
CYCLES = {
    "a function whose binding is the function":
        ("f = svp; f.__globals__[BODY] = f; f(20.0)", RecursionError),
    "a function whose binding is a bound method of the function":
        ("f = svp; f.__globals__[BODY] = f.__get__(20.0); f(20.0)", TypeError),
    "two functions of two modules whose bindings are each other":
        ("svp.__globals__[BODY] = declination; declination.__globals__[BODY] = svp; svp(20.0)", RecursionError),
    "a class whose __init__ is the class":
        ("Model.__init__ = Model; Model()", RecursionError),
    "a class whose __init__ is the class as a static method":
        ("Model.__init__ = staticmethod(Model); Model()", RecursionError),
    "a class whose __init__ is a partial of the class":
        ("Model.__init__ = functools.partial(Model); Model()", RecursionError),
}


@pytest.mark.parametrize("cycle, raised", CYCLES.values(), ids=list(CYCLES))
def test_a_call_cycle_through_compiled_entries_raises_where_it_would_overflow(cycle, raised):
    out = run_script(f"""
        import functools
        from pelorand._protocol import _BODY as BODY
        from pelorand.core._psychrometrics import saturated_vapor_pressure as svp
        from pelorand.core._sun_geometry import solar_declination_deg as declination
        from pelorand.core.dobrek import VialHeatTransferModel as Model
        try:
            {cycle}
        except Exception as e:
            print(type(e).__name__)
    """)
    assert out.strip() == raised.__name__


# --------------------------------------------------- assigned code and defaults

ASSIGNED = """
import json
from pelorand.core._psychrometrics import mixing_ratio
from pelorand.suites.pharma.lyophilization.reference import lookup_excipient
from pelorand.core.dobrek import VialHeatTransferModel


def code(p_w, p_total=101325.0):
    return ["replaced", p_w, type(__pelorand_body).__name__]

binding = mixing_ratio.__globals__["__pelorand_body"]
before = mixing_ratio(2000.0)
out = {}
mixing_ratio.__defaults__ = (50000.0,)
out["defaults"] = [mixing_ratio(2000.0), list(map(mixing_ratio, [2000.0]))[0], binding(2000.0, 50000.0), before]

lookup_excipient.__kwdefaults__ = {"table": None, "strict": True}
try:
    lookup_excipient("no such excipient")
    out["kwdefaults"] = "no error"
except Exception as e:
    out["kwdefaults"] = type(e).__name__

entry = VialHeatTransferModel.vial_ostivar_coefficient
at_13 = entry(13.0)
entry.__defaults__ = (13.0,) + entry.__defaults__  # P_chamber gets a default too
out["method defaults"] = [VialHeatTransferModel.vial_ostivar_coefficient(), VialHeatTransferModel().vial_ostivar_coefficient(), at_13]

mixing_ratio.__code__ = code.__code__
out["code"] = [mixing_ratio(1.0), list(map(mixing_ratio, [2.0]))[0]]
print(json.dumps(out))
"""


def test_calls_follow_assigned_defaults_keyword_defaults_and_code():
    out = json.loads(run_script(ASSIGNED))
    with_default, mapped, expected, before = out["defaults"]
    assert with_default == mapped == expected != before
    assert out["kwdefaults"] == "KeyError"  # strict lookup of an unknown name
    assert out["method defaults"][0] == out["method defaults"][1] == out["method defaults"][2]
    assert out["code"] == [["replaced", 1.0, "nb_func"], ["replaced", 2.0, "nb_func"]]  # its globals, unchanged


# Keyword-only defaults changed in place assign nothing to the function: (change, call, what the call
# gives). Each runs in a fresh interpreter, unprofiled and under cProfile, and both must give what a
# Python function gives.
IN_PLACE = {
    "an item set": ('lookup_excipient.__kwdefaults__["strict"] = True', 'lookup_excipient("nothing")',
                    "KeyError"),
    "an update": ("lookup_excipient.__kwdefaults__.update(strict=True)", 'lookup_excipient("nothing")',
                  "KeyError"),
    "a patched dict": ('patch = mock.patch.dict(lookup_excipient.__kwdefaults__, {"strict": True}); patch.start()',
                       'lookup_excipient("nothing")', "KeyError"),
    "an item deleted": ('del lookup_excipient.__kwdefaults__["strict"]', 'lookup_excipient("nothing")',
                        "TypeError: lookup_excipient() missing 1 required keyword-only argument: 'strict'"),
    "a cleared dict": ("lookup_excipient.__kwdefaults__.clear()", 'lookup_excipient("nothing")',
                       "TypeError: lookup_excipient() missing 2 required keyword-only arguments: 'table' and "
                       "'strict'"),
    "an item set among many": ('borefield_length.__kwdefaults__["years"] = 20', "borefield_length(**EXAMPLE)",
                               "same as years=20"),
}


@pytest.mark.parametrize("change, call, expected", IN_PLACE.values(), ids=list(IN_PLACE))
def test_calls_follow_keyword_defaults_changed_in_place(change, call, expected):
    from suites.thermal.heatpump.test_brumelt_three_pulse import EXAMPLE

    out = run_script(f"""
        import cProfile, json
        from unittest import mock
        from pelorand.suites.pharma.lyophilization.reference import lookup_excipient
        from pelorand.suites.thermal.heatpump.brumelt import borefield_length
        EXAMPLE = {EXAMPLE!r}

        def outcome():
            try:
                return repr({call})
            except Exception as e:
                return type(e).__name__ + (": " + str(e) if isinstance(e, TypeError) else "")

        outcome()  # a call before the change
        {change}
        got = [outcome()]
        profiler = cProfile.Profile()
        got.append(profiler.runcall(outcome))
        got.append(repr(borefield_length(**EXAMPLE, years=20)))
        print(json.dumps(got))
    """)
    unprofiled, profiled, years_20 = json.loads(out)
    assert unprofiled == profiled == (years_20 if expected == "same as years=20" else expected)


# ------------------------------------------------------------ specialised calls

# (import, call site, the compiled function the site calls): functions and methods of every kind the
# modules make, among them one with annotations and one with keyword-only defaults, set on the
# function as it is made.
SITES = {
    "a function": ("from pelorand.core.psychrometrics import saturated_vapor_pressure as fn", "fn(20.0)", "fn"),
    "a function called with a default": ("from pelorand.core.psychrometrics import mixing_ratio as fn",
                                         "fn(2000.0)", "fn"),
    "a function with annotations": (
        "from pelorand.suites.pharma.lyophilization.freezing import freeze_point_from_solids as fn", "fn(0.1)", "fn"),
    "a function with keyword-only defaults": (
        "from pelorand.suites.pharma.lyophilization.reference import lookup_excipient as fn", 'fn("sucrose")', "fn"),
    "a method": ("from pelorand.core.ostivar import MaterialProperty; m = MaterialProperty(0.6, 1000.0, 900.0)",
                 "m.get_k(20.0)", "MaterialProperty.get_k"),
    "a static method": ("from pelorand.core.dobrek import VialHeatTransferModel as V",
                        "V.vial_ostivar_coefficient(13.0)", "V.vial_ostivar_coefficient"),
}


@pytest.mark.parametrize("imported, call, where", SITES.values(), ids=list(SITES))
def test_the_interpreter_specialises_calls_of_compiled_functions_as_of_python_ones(imported, call, where):
    """A warmed call site of a compiled function holds the instruction that it holds calling a plain
    Python function of the same parameters: the specialised call of a Python function, never the
    generic CALL that a function without a version number keeps on 3.13 and later."""
    out = run_script(f"""
        import dis, inspect, json
        {imported}

        def site():
            for _ in range(50):
                {call}

        def call_opname():
            for _ in range(5):
                site()
            return [i.opname for i in dis.get_instructions(site, adaptive=True) if i.opname.startswith("CALL")][-1]

        compiled = call_opname()
        # The same call of a plain function of the same parameters, defaults and kinds, at a fresh site.
        owner, _, name = {where!r}.rpartition(".")
        holder = eval(owner) if owner else None
        placed = inspect.getattr_static(holder, name) if holder else globals()[name]
        original = placed.__func__ if isinstance(placed, staticmethod) else placed
        sig = inspect.signature(original)
        sig = sig.replace(return_annotation=sig.empty, parameters=[
            p.replace(annotation=p.empty, default=None if p.default is not p.empty else p.empty)
            for p in sig.parameters.values()])
        scope = {{}}
        exec(f"def twin{{sig}}: pass", scope)
        twin = staticmethod(scope["twin"]) if isinstance(placed, staticmethod) else scope["twin"]
        if holder:
            setattr(holder, name, twin)
        else:
            globals()[name] = twin
        site.__code__ = site.__code__.replace()
        print(json.dumps([compiled, call_opname()]))
    """)
    compiled, plain = json.loads(out)
    assert compiled == plain
    if sys.version_info >= (3, 13):
        assert compiled != "CALL"


# ------------------------------------------------------------------- profilers


# Fourier numbers whose G-factors take the compiled kernel milliseconds: far more than the caller's own
# time, even on a loaded machine or under the sanitizers.
FOURIER = np.logspace(-4, 2, 300, endpoint=False)


def sweep(design):
    """A caller whose own time is small: what a profile shows is the compiled calls'."""
    for _ in range(3):
        hvac_design(design)
    g_factor(FOURIER)
    return [mixing_ratio(p) for p in (1000.0, 2000.0)] + list(map(mixing_ratio, (3000.0,)))


def profile_rows(profiler):
    """{(file, function): (calls, own time)} of the compiled functions in a profile."""
    stats = pstats.Stats(profiler).stats
    return {(file, name): (calls, own) for (file, _, name), (_, calls, own, _, _) in stats.items()
            if file.startswith("<compiled ")}


@pytest.mark.parametrize("profiler_type", [cProfile.Profile, profile.Profile], ids=["cProfile", "profile"])
def test_profilers_see_each_compiled_call_with_its_own_time(profiler_type):
    design = typical_office()
    sweep(design)
    profiler = profiler_type()
    profiler.runcall(sweep, design)
    rows = profile_rows(profiler)
    design_row = rows[("<compiled pelorand.suites.thermal.building_hvac.design>", "hvac_design")]
    assert design_row[0] == 3 and design_row[1] > 0.0
    assert rows[("<compiled pelorand.core._psychrometrics>", "mixing_ratio")][0] == 3  # map's call too
    kernel_row = rows[("<compiled pelorand.suites.thermal.heatpump.brumelt>", "g_factor")]
    caller = [own for (file, _, name), (_, _, own, _, _) in pstats.Stats(profiler).stats.items()
              if name == "sweep"]
    assert kernel_row[0] == 1 and caller and caller[0] < kernel_row[1]  # the kernel's time is not the caller's


def test_sys_setprofile_sees_call_and_return_of_compiled_functions_and_methods():
    loads = BuildingLoads(typical_office())
    events = []

    def hook(frame, event, arg):
        if frame.f_code.co_filename.startswith("<compiled "):
            events.append((event, frame.f_code.co_filename, frame.f_code.co_name))

    sys.setprofile(hook)
    try:
        mixing_ratio(2000.0)
        loads.run()
    finally:
        sys.setprofile(None)
    loads_file = "<compiled pelorand.suites.thermal.building_hvac.loads.BuildingLoads>"
    for event in ("call", "return"):
        assert (event, "<compiled pelorand.core._psychrometrics>", "mixing_ratio") in events
        assert (event, loads_file, "run") in events


def frames(raised):
    """(file, function) of each frame of the traceback of an exception pytest caught."""
    return [(f.filename, f.name) for f in traceback.extract_tb(raised.value.__traceback__)]


def test_a_compiled_call_is_a_frame_of_its_own_in_tracebacks_and_stacks(monkeypatch, tmp_path):
    from pelorand.suites.thermal.building_hvac import design

    seen = {}

    def run_loads(design_input):
        # The stack as a debugger reads it, and as faulthandler (like a sampler reading from
        # outside) walks the thread's frames.
        seen["stack"] = [(f.filename, f.name) for f in traceback.extract_stack()]
        with open(tmp_path / "dump", "w+") as dump:
            faulthandler.dump_traceback(dump, all_threads=False)
            dump.seek(0)
            seen["dump"] = dump.read()
        raise LookupError("stop")

    monkeypatch.setattr(design, "run_loads", run_loads)
    with pytest.raises(LookupError) as err:
        hvac_design(typical_office())
    caller = (__file__, "test_a_compiled_call_is_a_frame_of_its_own_in_tracebacks_and_stacks")
    compiled = ("<compiled pelorand.suites.thermal.building_hvac.design>", "hvac_design")
    callee = (__file__, "run_loads")
    assert seen["stack"][-3:] == [caller, compiled, callee]
    assert frames(err) == [caller, compiled, callee]
    dumped = [line.strip() for line in seen["dump"].splitlines()]
    on_dump = [i for i, line in enumerate(dumped)
               if line.startswith(f'File "{compiled[0]}"') and line.endswith(" in hvac_design")]
    assert on_dump and "in run_loads" in dumped[on_dump[0] - 1] and caller[1] in dumped[on_dump[0] + 1]
    # An error raised by the binding itself has the function's frame last.
    with pytest.raises(TypeError) as err:
        mixing_ratio(None)
    assert frames(err)[-1] == ("<compiled pelorand.core._psychrometrics>", "mixing_ratio")


# sys.monitoring tools that watch less than every call: (events set, locally on the function's code or
# for every code object, and the argument of the call, None failing it).
MONITORED = {
    "PY_START on the function's code": ("local", "PY_START", 2000.0),
    "PY_RETURN on the function's code": ("local", "PY_RETURN", 2000.0),
    "LINE on the function's code": ("local", "LINE", 2000.0),
    "PY_RETURN everywhere": ("global", "PY_RETURN", 2000.0),
    "PY_UNWIND everywhere, a failing call": ("global", "PY_UNWIND", None),
    "RAISE everywhere, a failing call": ("global", "RAISE", None),
    "CALL everywhere": ("global", "CALL", 2000.0),
}


def monitored_events(fn, where, event_name, argument):
    """The events a sys.monitoring tool receives from fn's own code while fn(argument) runs."""
    monitoring = sys.monitoring
    event = getattr(monitoring.events, event_name)
    seen = []

    def record(code, *rest):
        if code is fn.__code__:
            seen.append((event_name, code.co_name))

    monitoring.use_tool_id(monitoring.DEBUGGER_ID, "test")
    try:
        monitoring.register_callback(monitoring.DEBUGGER_ID, event, record)
        if where == "local":
            monitoring.set_local_events(monitoring.DEBUGGER_ID, fn.__code__, event)
        else:
            monitoring.set_events(monitoring.DEBUGGER_ID, event)
        try:
            fn(argument)
        except TypeError:
            pass
    finally:
        monitoring.set_events(monitoring.DEBUGGER_ID, 0)
        monitoring.set_local_events(monitoring.DEBUGGER_ID, fn.__code__, 0)
        monitoring.register_callback(monitoring.DEBUGGER_ID, event, None)
        monitoring.free_tool_id(monitoring.DEBUGGER_ID)
    return seen


@pytest.mark.skipif(sys.version_info < (3, 12), reason="sys.monitoring is new in Python 3.12")
@pytest.mark.parametrize("where, event_name, argument", MONITORED.values(), ids=list(MONITORED))
def test_monitoring_tools_see_what_a_python_function_fires(where, event_name, argument):
    import types

    plain = types.FunctionType(mixing_ratio.__code__, mixing_ratio.__globals__, "mixing_ratio",
                               mixing_ratio.__defaults__, mixing_ratio.__closure__)
    expected = monitored_events(plain, where, event_name, argument)
    assert expected, "the plain Python function fires the event"
    assert monitored_events(mixing_ratio, where, event_name, argument) == expected


def test_methods_of_the_same_name_have_profile_rows_of_their_own():
    loads, balance = BuildingLoads(typical_office()), FurnaceHeatBalance(furnace())
    profiler = cProfile.Profile()
    profiler.enable()
    loads.run()
    balance.run()
    profiler.disable()
    rows = profile_rows(profiler)
    assert rows[("<compiled pelorand.suites.thermal.building_hvac.loads.BuildingLoads>", "run")][0] == 1
    assert rows[("<compiled pelorand.suites.thermal.furnace.falvorn.FurnaceHeatBalance>", "run")][0] == 1


@pytest.mark.parametrize("profiled", [False, True], ids=["unprofiled", "under cProfile"])
def test_a_warning_from_a_compiled_method_points_at_the_callers_line(profiled):
    import warnings

    from pelorand.suites.thermal.building_hvac.glessin import BuildingThermalBridge

    bridges = BuildingThermalBridge(typical_office(use_fem_glessin=True))
    profiler = cProfile.Profile()
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        if profiled:
            profiler.enable()
        line = sys._getframe().f_lineno + 1
        bridges.run()
        profiler.disable()
    assert [(w.filename, w.lineno) for w in caught] == [(__file__, line)]
