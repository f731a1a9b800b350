"""The shared C++ helpers behave exactly like the interpreter and NumPy."""
import ctypes
import functools
import itertools
import math
import operator
import signal
import sys
import traceback
import types
import warnings

import numpy as np
import pytest

from fakes.interrupts import alarm_after, signal_handler
from pelorand import _commoncheck as cc

SPECIAL_FLOATS = [0.0, -0.0, 1.0, -1.5, 0.1, 1e-4, 1e-5, 1.5e-5, 123.456, 1e15, 1e16, 9999999999999998.0,
                  1.2345678901234567e16, 5e-324, 1.7976931348623157e308, 2.5e-300, 100.0, 1e22,
                  float("nan"), float("inf"), float("-inf")]


def test_repr_matches_python_on_special_and_random_values():
    rng = np.random.default_rng(7)
    randoms = (rng.standard_normal(3000) * 10.0 ** rng.integers(-30, 30, 3000)).tolist()
    for x in SPECIAL_FLOATS + randoms:
        assert cc.repr_double(x) == repr(x)
        assert cc.py_repr(x) == repr(x)


@pytest.mark.parametrize("x, fmt", [(3.14159, ".3f"), (2.5, ".0f"), (123456.0, ".2e"), (float("nan"), ".3f"),
                                     (float("inf"), ".2e"), (-0.0, ".1f"), (1e-7, ".3g")])
def test_format_matches_python(x, fmt):
    assert cc.py_format(x, fmt) == format(x, fmt)


@pytest.mark.parametrize("kind", ["ValueError", "ZeroDivisionError", "IndexError", "OverflowError", "TypeError",
                                  "RuntimeError"])
def test_raisers_give_the_named_python_exception(kind):
    exc = getattr(__builtins__, kind) if isinstance(__builtins__, types.ModuleType) else __builtins__[kind]
    with pytest.raises(exc, match="^boom °C$"):
        cc.raise_python(kind, "boom °C")
    with pytest.raises(exc, match="^from kernel$"):
        cc.raise_kernel_error(kind, "from kernel")


def test_key_error_carries_the_key_object():
    with pytest.raises(KeyError) as info:
        cc.raise_key_error(("a", 1))
    assert info.value.args == (("a", 1),)
    with pytest.raises(KeyError) as info:
        cc.raise_kernel_error("KeyError", "gas")
    assert info.value.args == ("gas",)


def test_conversions_follow_python():
    assert cc.py_float("1.5") == 1.5
    assert cc.py_float(3) == 3.0
    with pytest.raises(ValueError, match="could not convert string to float"):
        cc.py_float("abc")
    with pytest.raises(TypeError):
        cc.py_float(None)
    assert cc.as_number(True) == 1.0
    with pytest.raises(TypeError):
        cc.as_number("1.5")
    assert cc.py_truth([]) is False and cc.py_truth("x") is True
    with pytest.raises(ValueError):
        cc.py_truth(np.array([1.0, 2.0]))
    assert cc.py_round(2.675, 2) == round(2.675, 2)
    assert cc.py_round(0.5, 0) == 0.0


def _python_error(fn):
    try:
        fn()
    except Exception as exc:  # noqa: BLE001 - we want the exact type and text
        return type(exc), str(exc)
    return None


@pytest.mark.parametrize("ours, theirs", [
    (lambda: cc.div_checked(1.0, 0.0), lambda: 1.0 / 0.0),
    (lambda: cc.div_checked(1.0, -0.0), lambda: 1.0 / -0.0),
    (lambda: cc.log_checked(0.0), lambda: math.log(0.0)),
    (lambda: cc.log_checked(-2.0), lambda: math.log(-2.0)),
    (lambda: cc.sqrt_checked(-1.0), lambda: math.sqrt(-1.0)),
    (lambda: cc.exp_checked(1000.0), lambda: math.exp(1000.0)),
    (lambda: cc.pow_checked(0.0, -1.0), lambda: 0.0 ** -1.0),
    (lambda: cc.pow_checked(1e300, 2.0), lambda: 1e300 ** 2.0),
    (lambda: cc.int_from_double(float("nan")), lambda: int(float("nan"))),
    (lambda: cc.int_from_double(float("-inf")), lambda: int(float("-inf"))),
])
def test_checked_maths_raise_like_python(ours, theirs):
    assert _python_error(ours) == _python_error(theirs)


INF, NAN = float("inf"), float("nan")


# Every operation a kernel error can name, each failing as the interpreter's
# own does (its wording differs between versions) or, where Python gives a
# number, giving the same one.
@pytest.mark.parametrize("ours, theirs, args", [
    (cc.div_checked, operator.truediv, [(NAN, 0.0), (-0.0, -0.0)]),
    (cc.mod_checked, operator.mod, [(1.0, 0.0), (NAN, -0.0), (5.0, INF), (-5.0, INF), (INF, 3.0)]),
    (cc.floordiv_checked, operator.floordiv, [(1.0, 0.0), (-1.0, -0.0), (5.0, INF), (-5.0, INF), (INF, 3.0)]),
    (cc.divmod_checked, divmod, [(1.0, 0.0), (-0.0, 0.0), (5.0, -INF), (0.0, -3.0)]),
    (cc.pow_checked, operator.pow, [(-0.0, -3.0), (0.0, -INF), (0.0, NAN), (-INF, 0.5), (-1e300, 3.0), (2.0, 1e10)]),
    (cc.log_checked, math.log, [(-INF,), (INF,), (NAN,), (-0.0,)]),
    (cc.log_base_checked, math.log, [(0.0, 10.0), (10.0, 0.0), (-1.0, -1.0), (10.0, 1.0), (NAN, 1.0), (8.0, 2.0)]),
    (cc.log10_checked, math.log10, [(0.0,), (-1.0,), (1e-300,)]),
    (cc.sqrt_checked, math.sqrt, [(-INF,), (-0.0,), (NAN,)]),
    (cc.exp_checked, math.exp, [(INF,), (-INF,), (709.0,), (710.0,)]),
    (cc.acos_checked, math.acos, [(2.0,), (-1.0000000000000002,), (INF,), (NAN,), (-1.0,)]),
    (cc.asin_checked, math.asin, [(2.0,), (-INF,), (1.0,)]),
    (cc.atanh_checked, math.atanh, [(1.0,), (-1.0,), (2.0,), (INF,), (NAN,), (0.5,)]),
    (cc.sin_checked, math.sin, [(INF,), (-INF,), (NAN,)]),
    (cc.cos_checked, math.cos, [(INF,), (-INF,)]),
    (cc.tan_checked, math.tan, [(INF,), (-INF,), (1e300,)]),
    (cc.int_from_double, int, [(INF,), (NAN,)]),
    (cc.py_ceil, math.ceil, [(NAN,), (-INF,)]),
    (cc.py_round_int, round, [(NAN,), (INF,)]),
], ids=lambda v: getattr(v, "__name__", None))
def test_each_named_operation_fails_and_computes_as_the_interpreter_does(ours, theirs, args):
    for a in args:
        expected = _python_error(lambda: theirs(*a))
        got = _python_error(lambda: ours(*a))
        if expected is None:
            assert repr(ours(*a)) == repr(theirs(*a)), a
        else:
            assert got == expected, a


def test_float_modulo_and_floor_division_give_pythons_numbers():
    rng = np.random.default_rng(5)
    values = (rng.standard_normal(4000) * 10.0 ** rng.integers(-8, 8, 4000)).tolist()
    values += [0.0, -0.0, 1.0, -1.0, 3.0, -3.0, 0.1, 360.0, -360.0, 5e-324, 1.7976931348623157e308]
    for a, b in zip(values, values[::-1] + values[:1]):
        if b == 0.0:
            continue
        assert repr(cc.mod_checked(a, b)) == repr(a % b), (a, b)
        assert repr(cc.floordiv_checked(a, b)) == repr(a // b), (a, b)
        assert repr(cc.divmod_checked(a, b)) == repr(divmod(a, b)), (a, b)


def test_a_kernel_error_keeps_its_own_text_only_where_the_interpreter_does_not_fail():
    with pytest.raises(ZeroDivisionError, match="^own text$"):
        cc.raise_operation_error("ZeroDivisionError", "own text", 1.0, 2.0)
    # Whatever the interpreter raises for the operation stands, of the error's type or not.
    assert _python_error(lambda: cc.raise_operation_error("ValueError", "own text", 1.0, 0.0)) == \
        _python_error(lambda: 1.0 / 0.0)


# The functions a failing operation calls are taken when the module
# initialises, as a Python module's `from math import log` takes them: the
# call imports nothing (no audit hook or profiler sees an import under it,
# in a process that had not imported math), and a math replaced or patched
# later changes no error.
def test_a_failing_math_operation_imports_nothing_in_the_call():
    from fakes import run_python

    proc = run_python(
        "import sys\n"
        "from pelorand import _commoncheck as cc\n"
        "imports = []\n"
        "sys.addaudithook(lambda event, args: imports.append(args[0]) if event == 'import' else None)\n"
        "errors = []\n"
        "for call in (lambda: cc.log_checked(0.0), lambda: cc.sqrt_checked(-1.0), lambda: cc.log_base_checked(0.0, 10.0),\n"
        "             lambda: cc.exp_checked(1000.0)):\n"
        "    try:\n"
        "        call()\n"
        "    except Exception as error:\n"
        "        errors.append(type(error).__name__)\n"
        "print(imports, errors)\n")
    assert proc.stdout.strip() == "[] ['ValueError', 'ValueError', 'ValueError', 'OverflowError']", proc.stderr


def test_a_math_replaced_after_import_changes_no_error(monkeypatch):
    expected = [_python_error(lambda: math.log(0.0)), _python_error(lambda: math.log(0.0, 10.0))]

    def fake_log(*args):
        raise ValueError("not the real log")

    fake = types.ModuleType("math")
    fake.log = fake_log
    monkeypatch.setitem(sys.modules, "math", fake)
    monkeypatch.setattr(math, "log", fake_log)
    assert [_python_error(lambda: cc.log_checked(0.0)), _python_error(lambda: cc.log_base_checked(0.0, 10.0))] == expected


def test_checked_maths_values_and_complex_power():
    assert cc.pow_checked(2.0, 0.5) == 2.0 ** 0.5
    assert cc.pow_checked(-2.0, 3.0) == -8.0
    assert cc.log_checked(2.0) == math.log(2.0)
    assert cc.int_from_double(-2.7) == -2
    with pytest.raises(ValueError, match="negative base -8.0 raised to the non-integer power 0.5"):
        cc.pow_checked(-8.0, 0.5)


def test_lookup_sees_names_replaced_after_import(monkeypatch):
    monkeypatch.setattr(cc, "some_setting", 42, raising=False)
    assert cc.lookup("some_setting") == 42
    with pytest.raises(NameError, match="name 'no_such_name' is not defined"):
        cc.lookup("no_such_name")


def test_import_now_honours_sys_modules(monkeypatch):
    fake = types.ModuleType("pelorand_fake_service")
    monkeypatch.setitem(sys.modules, "pelorand_fake_service", fake)
    assert cc.import_now("pelorand_fake_service") is fake
    monkeypatch.setitem(sys.modules, "pelorand_fake_service", None)
    with pytest.raises(ImportError):
        cc.import_now("pelorand_fake_service")


def test_warning_points_at_caller_and_obeys_error_filter():
    with pytest.warns(UserWarning, match="fell back") as record:
        cc.warn(UserWarning, "fell back")
    assert record[0].filename == __file__
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning):
            cc.warn(UserWarning, "fell back")


def test_pairwise_sum_is_bit_identical_to_numpy():
    rng = np.random.default_rng(2024)
    lengths = list(range(0, 260)) + [511, 512, 1000, 1023, 1024, 4097, 8191, 8192, 8193, 9999, 10000]
    for n in lengths:
        a = rng.standard_normal(n) * 10.0 ** rng.uniform(-6, 6, n)
        assert cc.np_sum(a) == np.sum(a), n
        if n:
            assert cc.np_mean(a) == np.mean(a), n
    assert math.copysign(1.0, cc.np_sum(np.array([-0.0, -0.0]))) == math.copysign(1.0, np.sum([-0.0, -0.0]))
    assert cc.np_sum([]) == 0.0


@pytest.mark.parametrize("values", [[1.0, 3.0, 3.0, 2.0], [5.0], [2.0, float("nan"), 9.0, float("nan")],
                                    [-1.0, -1.0]])
def test_argmax_argmin_follow_numpy(values):
    assert cc.np_argmax(values) == np.argmax(values)
    assert cc.np_argmin(values) == np.argmin(values)


@pytest.mark.parametrize("start, stop, num", [(0.0, 1.0, 11), (0.0, 3600.0, 7), (-20.0, 35.5, 1000),
                                              (2.0, 2.0, 5), (1.0, 0.0, 3), (0.0, 1.0, 1), (0.0, 1.0, 0)])
def test_linspace_matches_numpy(start, stop, num):
    ours = cc.np_linspace(start, stop, num)
    assert ours.dtype == np.float64
    np.testing.assert_array_equal(ours, np.linspace(start, stop, num))


def test_matrix_is_row_major_and_owned():
    m = cc.matrix(2, 3)
    assert m.shape == (2, 3)
    np.testing.assert_array_equal(m, np.arange(6.0).reshape(2, 3))


# ------------------------------------------------ Python's built-ins on floats

def _sum_cases():
    rng = np.random.default_rng(11)
    cases = [[], [-0.0], [-0.0, -0.0], [1e308, 1e308, -1e308], [0.1] * 10, [1e16, 1.0, -1e16],
             [float("nan"), 1.0], [float("inf"), -1.0], [float("inf"), float("-inf")], [-1e-320, 1e-320, -0.0]]
    for n in (1, 2, 7, 100, 1000):
        cases.append((rng.standard_normal(n) * 10.0 ** rng.integers(-20, 20, n)).tolist())
    return cases


@pytest.mark.parametrize("values", _sum_cases())
def test_builtin_sum_matches_the_interpreter_bit_for_bit(values):
    ours, theirs = cc.builtin_sum(values), sum(values)
    assert type(ours) is type(theirs)
    assert repr(ours) == repr(theirs)


@pytest.mark.parametrize("values", [[1.0, float("nan"), 3.0], [float("nan"), 1.0], [-0.0, 0.0], [0.0, -0.0],
                                    [2.0, 5.0, 5.0, -1.0], [7.0]])
def test_builtin_max_min_keep_python_comparison_order(values):
    assert repr(cc.builtin_max(values)) == repr(max(values))
    assert repr(cc.builtin_min(values)) == repr(min(values))


@pytest.mark.parametrize("fn, builtin", [(cc.builtin_max, max), (cc.builtin_min, min)])
def test_builtin_extremes_of_nothing_raise_pythons_error(fn, builtin):
    with pytest.raises(ValueError) as theirs:
        builtin([])
    with pytest.raises(ValueError) as ours:
        fn([])
    assert str(ours.value) == str(theirs.value)


@pytest.mark.parametrize("x", [0.5, 1.5, 2.5, -0.5, -2.5, 2.675, 1e20, -7.0000001, 0.0, 4503599627370497.0])
def test_ceil_and_round_give_python_ints(x):
    assert cc.py_ceil(x) == math.ceil(x) and type(cc.py_ceil(x)) is int
    assert cc.py_round_int(x) == round(x) and type(cc.py_round_int(x)) is int


@pytest.mark.parametrize("x, exc", [(float("nan"), ValueError), (float("inf"), OverflowError),
                                    (float("-inf"), OverflowError)])
def test_ceil_and_round_of_non_finite_raise_like_python(x, exc):
    for ours, theirs in ((cc.py_ceil, math.ceil), (cc.py_round_int, round)):
        with pytest.raises(exc) as expected:
            theirs(x)
        with pytest.raises(exc, match=f"^{expected.value.args[0]}$"):
            ours(x)


@pytest.mark.parametrize("start, stop, step", [(0.0, 1.0, 0.1), (-1.3, 2.9, 0.35), (5.0, 0.0, -0.7), (0.0, 1.0, 2.0),
                                               (1.0, 0.0, 1.0), (0.0, 1e-300, 1.0), (1e10, 1e10 + 3.0, 0.3),
                                               (-35.0, 20.0000001, 2.5)])
def test_arange_matches_numpy(start, stop, step):
    ours, theirs = cc.np_arange(start, stop, step), np.arange(start, stop, step)
    assert ours.shape == theirs.shape
    assert ours.tobytes() == theirs.tobytes()


@pytest.mark.parametrize("args", [(0.0, 1.0, 0.0), (0.0, 1.0, float("nan")), (0.0, float("inf"), 1.0)])
def test_arange_errors_match_numpy(args):
    with pytest.raises(Exception) as theirs:
        np.arange(*args)
    with pytest.raises(type(theirs.value)) as ours:
        cc.np_arange(*args)
    assert str(ours.value) == str(theirs.value)


# -------------------------------------------------- Python-object helpers

def test_import_from_fails_as_the_import_statement_does():
    assert cc.import_from("json", "dumps") is __import__("json").dumps
    with pytest.raises(ImportError) as theirs:
        exec("from json import no_such_name", {})
    with pytest.raises(ImportError) as ours:
        cc.import_from("json", "no_such_name")
    assert str(ours.value) == str(theirs.value)
    assert (ours.value.name, ours.value.path) == (theirs.value.name, theirs.value.path)


def test_import_from_finds_a_loaded_submodule_not_yet_an_attribute(monkeypatch):
    pkg, sub = types.ModuleType("fakepkg"), types.ModuleType("fakepkg.sub")
    monkeypatch.setitem(sys.modules, "fakepkg", pkg)
    monkeypatch.setitem(sys.modules, "fakepkg.sub", sub)
    assert cc.import_from("fakepkg", "sub") is sub


class _ListOfFour(list):
    def __init__(self):
        super().__init__([1, 2, 3, 4])


class _RefusesIteration:
    def __iter__(self):
        raise TypeError("not today")


class _FiveItems:  # a sequence by __getitem__ alone
    def __getitem__(self, i):
        if i < 5:
            return i
        raise IndexError(i)


# 3.14 adds ", got 4" to "too many values" for an exact list, tuple or dict.
@pytest.mark.parametrize("make", [
    lambda: (1, 2), lambda: (1, 2, 3, 4), lambda: [1, 2, 3, 4, 5], lambda: [1], lambda: dict.fromkeys(range(4)),
    lambda: {1: 2}, _ListOfFour, lambda: iter([1]), lambda: iter([1, 2, 3, 4]), lambda: (x for x in range(4)),
    lambda: "abcd", lambda: {1, 2, 3, 4}, lambda: range(4), _FiveItems, lambda: 5, lambda: None, _RefusesIteration,
], ids=repr)
def test_unpack_errors_are_pythons(make):
    with pytest.raises(Exception) as theirs:
        a, b, c = make()
    with pytest.raises(type(theirs.value)) as ours:
        cc.unpack3(make())
    assert str(ours.value) == str(theirs.value)
    assert cc.unpack3([1, "x", None]) == (1, "x", None)


def test_a_failed_unpack_runs_the_callers_iterator_as_python_does_and_shows_no_frame_of_its_own():
    def counted(n, seen):
        for i in range(n):
            seen.append(i)
            yield i

    for n in (2, 4):
        theirs, ours = [], []
        with pytest.raises(ValueError):
            a, b, c = counted(n, theirs)
        with pytest.raises(ValueError) as error:
            cc.unpack3(counted(n, ours))
        assert ours == theirs
    assert "<pelorand>" not in [frame.filename for frame in traceback.extract_tb(error.value.__traceback__)]

    calls = []
    sys.setprofile(lambda frame, event, arg: calls.append(frame.f_code.co_filename))
    try:
        with pytest.raises(ValueError):
            cc.unpack3([1, 2, 3, 4])
    finally:
        sys.setprofile(None)
    if hasattr(sys, "monitoring"):
        monitoring = sys.monitoring
        monitoring.use_tool_id(4, "unpack test")
        monitoring.register_callback(4, monitoring.events.PY_START, lambda code, offset: calls.append(code.co_filename))
        monitoring.set_events(4, monitoring.events.PY_START)
        try:
            with pytest.raises(ValueError):
                cc.unpack3([1, 2, 3, 4])
        finally:
            monitoring.set_events(4, 0)
            monitoring.free_tool_id(4)
    assert calls and "<pelorand>" not in calls


def _ctrl_c_then(*items):
    """An iterator run in C: Ctrl-C arrives (its handler waits for the next Python instruction), then ``items``."""
    return itertools.chain(iter(functools.partial(ctypes.pythonapi.PyErr_SetInterruptEx, signal.SIGINT), 0), items)


# Ctrl-C arrives while the value is iterated in C (one that arrived before
# the call is raised by the compiled function's own first instruction).
@pytest.mark.parametrize("items", [(), (1,), (1, 2, 3, 4)], ids=["none", "not enough", "too many"])
def test_ctrl_c_during_a_failed_unpack_reaches_the_caller(items):
    with signal_handler(signal.SIGINT, signal.default_int_handler), pytest.raises(KeyboardInterrupt) as error:
        cc.unpack3(_ctrl_c_then(*items))
    assert "<pelorand>" not in [frame.filename for frame in traceback.extract_tb(error.value.__traceback__)]


class _TimedOut(Exception):
    pass


def _time_out(signum, frame):
    raise _TimedOut


def test_a_signal_handlers_exception_during_a_failed_unpack_reaches_the_caller_with_its_frame():
    # islice skips in C for about 0.3 s: the alarm lands inside, and its
    # handler runs at the redone statement's first instruction.
    far = itertools.islice(itertools.count(), 10_000_000, 10_000_001)
    with alarm_after(0.01, _time_out), pytest.raises(_TimedOut) as error:
        cc.unpack3(far)
    frames = traceback.extract_tb(error.value.__traceback__)
    assert frames[-1].name == "_time_out" and "<pelorand>" not in [frame.filename for frame in frames]


# ------------------------------------------- lookups at the interpreter's exit

# Objects kept alive into the interpreter's last collection, after it has
# dropped sys.modules: by a sys.monitoring callback (as coverage tools and
# debuggers keep frames), or by the main thread's context.
_KEEPERS = {
    "monitoring": "sys.monitoring.use_tool_id(3, 'keeper')\n"
                  "sys.monitoring.register_callback(3, sys.monitoring.events.PY_START, lambda *a, k=Keeper(): None)",
    "context": "import contextvars\ncontextvars.ContextVar('keeper').set(Keeper())",
}

_AT_EXIT = """
import os, sys
{setup}
class Keeper:
    # Builtins and module globals may be gone by then: everything the call needs is bound here.
    def __del__(self, names=dict(globals()), run=eval, write=os.write, ordinary=Exception, name=type, text=repr):
        try:
            run({call!r}, names)
            write(1, b"returned")
        except ordinary as error:
            write(1, (name(error).__name__ + ": " + text(error)).encode())
{keeper}
"""

_OFFICE = "from fakes import typical_office\n"


# Services that look a module up at each call (the schedule table's module,
# a compiled service's own operations, a module imported inside).
@pytest.mark.parametrize("setup, call", [
    ("from pelorand.core.building_envelope import EnvelopeModel\nmodel = EnvelopeModel(None)",
     "model.internal_loads('office', 3)"),
    (_OFFICE + "from pelorand.suites.thermal.building_hvac.loads import BuildingLoads\n"
     "calc = BuildingLoads(typical_office())", "calc._internal_flux()"),
    (_OFFICE + "from pelorand.suites.thermal.building_hvac.pentraw import HVACSystemEnergyModel\n"
     "model = HVACSystemEnergyModel(typical_office(system_type='doas'), {'hourly_cooling_load_kw': [1.0], "
     "'hourly_heating_load_kw': [0.0], 'peak_cooling_load_kw': 1.0}, 0.0)", "model.run()"),
    ("from pelorand import _commoncheck as cc", "cc.import_now('json')"),
], ids=["envelope schedules", "loads internal gains", "DOAS fan schedule", "import_now"])
@pytest.mark.parametrize("keeper", list(_KEEPERS))
def test_a_lookup_at_the_interpreters_exit_raises_an_ordinary_error(setup, call, keeper):
    from fakes import run_python

    if keeper == "monitoring" and sys.version_info < (3, 12):
        pytest.skip("sys.monitoring is new in Python 3.12")
    proc = run_python(_AT_EXIT.format(setup=setup, call=call, keeper=_KEEPERS[keeper]))
    assert "Fatal Python error" not in proc.stderr
    assert proc.returncode == 0, proc.stderr
    # The call ran at exit and failed as Python code fails there.
    assert proc.stdout.split(":")[0] in {"RuntimeError", "ImportError", "TypeError", "AttributeError"}, proc.stdout


# ------------------------------------------------------------ interrupts

@pytest.mark.parametrize("hold_gil", [False, True])
def test_long_native_loops_hear_ctrl_c(hold_gil):
    import os
    import subprocess
    import time

    # A real SIGINT from outside: a thread of ours could not run while the
    # loop holds the GIL.
    killer = subprocess.Popen(["sh", "-c", f"sleep 0.3; kill -INT {os.getpid()}"])
    t0 = time.perf_counter()
    with pytest.raises(KeyboardInterrupt):
        cc.busy_loop(20.0, hold_gil)
    killer.wait()
    assert time.perf_counter() - t0 < 3.0  # the loop alone would run 20 s


def test_released_gil_lets_other_threads_run():
    import threading

    ticks = []
    stop = threading.Event()

    def other():
        while not stop.is_set():
            ticks.append(1)
            stop.wait(0.01)

    thread = threading.Thread(target=other)
    thread.start()
    cc.busy_loop(0.5, False)
    stop.set()
    thread.join()
    assert len(ticks) >= 10


@pytest.mark.parametrize("kind, exc, text", [("index", IndexError, "index boom"), ("type", TypeError, "type boom"),
                                             ("key", KeyError, "'key boom'")])
def test_plain_functions_raise_the_python_error_of_each_cpp_error(kind, exc, text):
    with pytest.raises(exc) as info:
        cc.plain_raiser(kind)
    assert str(info.value) == text


SIZED = "Not enough memory for a test block: 1000000000000 values (8000.0 GB)."


@pytest.mark.parametrize("call", [lambda sized: cc.raise_bad_alloc(sized),
                                  lambda sized: cc.plain_raiser("sized memory" if sized else "memory")])
def test_a_failed_allocation_is_a_memory_error_without_the_library_text(call):
    with pytest.raises(MemoryError, match=r"^not enough memory$"):
        call(False)
    with pytest.raises(MemoryError) as info:
        call(True)
    assert str(info.value) == SIZED


def test_exact_docstring_keeps_the_call_and_the_signature():
    import inspect
    import pickle

    assert cc.documented.__doc__ == "Returns x."
    assert str(inspect.signature(cc.documented)) == "(x)"
    assert cc.documented(None) is None and cc.documented(x=3) == 3
    assert pickle.loads(pickle.dumps(cc.documented)) is cc.documented
