import re

import numpy as np
import pytest

import reference.building_envelope as reference
from fakes.arrays import lying, retype_in_place
from fakes.conversions import Converting
from fakes.memory import run_with_failing_allocations
from fakes.oracle import assert_same_outcome, reference_envelope_solved_exactly, same_bits
from fakes.schedules import LAB, Acting, replaced_by_its_own_value, user_schedules
from pelorand.core import _envelope, building_envelope
from pelorand.core.building_envelope import R_SE, R_SI, SCHEDULE_TEMPLATES, Construction, EnvelopeModel, Layer
from pelorand.core.weather_data import CITIES, load_city
from pelorand.suites.thermal.building_hvac.models import BuildingHVACInput

BRICK = Layer(0.24, 0.81, 1800.0, 1050.0)
EPS = Layer(0.08, 0.039, 20.0, 1380.0)
PLASTER = Layer(0.02, 0.87, 1600.0, 1050.0)
FOIL = Layer(0.001, 200.0, 2700.0, 900.0)  # thin, very conductive: stiff case for the step

CONSTRUCTIONS = [
    Construction(name="insulated_brick", layers=[BRICK, EPS, PLASTER]),
    Construction(name="single", layers=[PLASTER]),
    Construction(name="with_foil", layers=[FOIL, EPS, BRICK]),
]


def test_u_value_uses_standard_surface_resistances():
    c = Construction(name="w", layers=[BRICK, EPS])
    assert c.u_value() == pytest.approx(1.0 / (R_SI + 0.24 / 0.81 + 0.08 / 0.039 + R_SE))


def _steady_profile(construction, npl, t_int, t_ext):
    """Cell-centre temperatures of the exact steady state: linear in thermal resistance."""
    q = construction.u_value() * (t_int - t_ext)  # into the wall from the room, flowing outward
    resistances = []
    r = R_SE
    for layer, n in zip(construction.layers, npl):
        cell = layer.thickness_m / layer.k_w_mk / n
        for _ in range(n):
            resistances.append(r + cell / 2.0)
            r += cell
    return t_ext + q * np.array(resistances)


@pytest.mark.parametrize("construction", CONSTRUCTIONS, ids=lambda c: c.name)
@pytest.mark.parametrize("t_int, t_ext", [(20.0, -10.0), (26.0, 35.0), (0.0, 1.0)])
def test_steady_state_is_a_fixed_point_with_flux_u_times_delta_t(construction, t_int, t_ext):
    env = EnvelopeModel(None)
    npl, nodes = env._discretize(construction)
    t = _steady_profile(construction, npl, t_int, t_ext)
    expected = t.copy()
    q = env._advance_cn(construction, npl, nodes, t, t_int, t_ext, 300.0)
    assert q == pytest.approx(construction.u_value() * (t_int - t_ext), rel=1e-12, abs=1e-13)
    assert np.allclose(t, expected, rtol=0, atol=1e-9)


def test_flux_tends_to_u_times_delta_t_from_a_cold_start():
    c = CONSTRUCTIONS[0]
    env = EnvelopeModel(None)
    npl, nodes = env._discretize(c)
    t = np.zeros(nodes)
    for _ in range(6000):
        q = env._advance_cn(c, npl, nodes, t, 20.0, -10.0, 3600.0)
    assert q == pytest.approx(c.u_value() * 30.0, rel=1e-9)
    assert np.all(np.diff(t) > 0)  # temperatures rise from outside to inside
    assert len(npl) == len(c.layers) and nodes == sum(npl)


def test_outdoor_pulse_reaches_the_room_late_and_damped():
    c = CONSTRUCTIONS[0]
    env = EnvelopeModel(None)
    npl, nodes = env._discretize(c)
    t = np.zeros(nodes)
    fluxes = [env._advance_cn(c, npl, nodes, t, 0.0, 1.0 if step < 12 else 0.0, 300.0) for step in range(12 * 48)]
    fluxes = np.array(fluxes)
    assert np.all(fluxes <= 1e-12)  # outdoor warming only ever brings heat into the room
    assert abs(fluxes[0]) < 1e-3 * c.u_value()  # heavy wall: almost nothing after 5 minutes
    assert np.argmin(fluxes) > 12  # peak response after the pulse has ended


def test_layer_and_construction_validation():
    with pytest.raises(ValueError, match="thickness_m"):
        Layer(-0.1, 1.0, 1000.0, 1000.0)
    with pytest.raises(ValueError, match="k_w_mk"):
        Layer(0.1, float("nan"), 1000.0, 1000.0)
    with pytest.raises(ValueError, match="at least one layer"):
        Construction(name="empty", layers=[])


def test_advance_rejects_wrong_state_array():
    c = CONSTRUCTIONS[1]
    env = EnvelopeModel(None)
    npl, nodes = env._discretize(c)
    with pytest.raises(ValueError, match="float64 array"):
        env._advance_cn(c, npl, nodes, np.zeros(nodes + 1), 20.0, 0.0, 300.0)


@pytest.mark.parametrize("template", sorted(SCHEDULE_TEMPLATES))
def test_schedules_lighting_peaks_at_ten_and_repeats_weekly(template):
    env = EnvelopeModel(None)
    lighting = np.array([env.internal_loads(template, h)["lighting"] for h in range(24 * 7)])
    assert lighting.max() == pytest.approx(10.0)
    assert lighting.min() >= 0.0
    # running hours are mapped onto the schedule: week 10 equals week 0 (outside school breaks)
    later = np.array([env.internal_loads(template, h + 24 * 7 * 10)["lighting"] for h in range(24 * 7)])
    assert np.array_equal(lighting, later)


def test_office_is_empty_at_night_and_busier_on_weekdays():
    env = EnvelopeModel(None)
    monday_3am, monday_10am, sunday_10am = (env.internal_loads("office", h) for h in (3, 10, 6 * 24 + 10))
    assert monday_3am["lighting"] == 0.0
    assert monday_10am["lighting"] == 10.0 and monday_10am["occupancy"] == 1.0
    assert sunday_10am["lighting"] < monday_10am["lighting"]


def test_unknown_template_and_bad_hour():
    env = EnvelopeModel(None)
    with pytest.raises(ValueError, match="office"):
        env.internal_loads("castle", 0)
    with pytest.raises(ValueError):
        env.internal_loads("office", -1)
    with pytest.raises(TypeError):
        env.internal_loads("office", 1.5)


# ------------------------------------------------ against the plain-Python model

_OFFICE = BuildingHVACInput()


def _construction(c):
    return Construction(name=c.name, layers=[Layer(l.thickness_m, l.k_w_mk, l.rho_kg_m3, l.cp_j_kgk) for l in c.layers])


# the office's wall, roof and floor; walls of one heavy layer, of many layers, of a single thin cell pair
WELL_CONDITIONED = [_construction(c) for c in (_OFFICE.walls[0], _OFFICE.roof, _OFFICE.floor)] + [
    Construction(name="heavy", layers=[Layer(0.6, 2.0, 2400.0, 900.0)]),
    Construction(name="many", layers=[PLASTER, BRICK, EPS, BRICK, PLASTER]),
    CONSTRUCTIONS[0],
]


def _trajectories(construction, dt, drive):
    """Node temperatures and fluxes of the compiled and the plain-Python model under drive(step) = (t_int, t_ext)."""
    out = []
    for model in (EnvelopeModel(None), reference.EnvelopeModel(None)):
        npl, nodes = model._discretize(construction)
        t = np.zeros(nodes)
        rows = [np.append(t.copy(), model._advance_cn(construction, npl, nodes, t, *drive(k), dt)) for k in range(len(drive))]
        out.append(np.array(rows))
    return out


class _Drive:
    def __init__(self, n, fn):
        self.n, self.fn = n, fn

    def __len__(self):
        return self.n

    def __call__(self, k):
        return self.fn(k)


def _weather_drive(city, dt, hours):
    t = load_city(city).temperature_series()
    per_hour = int(3600 / dt)
    return _Drive(hours * per_hour, lambda k: (20.0, float(t[k // per_hour])))


@pytest.mark.parametrize("construction", WELL_CONDITIONED, ids=lambda c: c.name)
def test_step_agrees_with_the_plain_python_model(construction):
    drives = [(300.0, _Drive(156, lambda k: (0.0, 1.0 if k < 12 else 0.0))), (300.0, _Drive(156, lambda k: (1.0, 0.0)))]
    drives += [(3600.0, _weather_drive(city, 3600.0, 24 * 20)) for city in CITIES]
    drives += [(300.0, _weather_drive(city, 300.0, 24 * 2)) for city in CITIES]
    for dt, drive in drives:
        ours, theirs = _trajectories(construction, dt, drive)
        np.testing.assert_allclose(ours, theirs, rtol=1e-12, atol=1e-12)


def test_stiff_cells_agree_to_the_rounding_noise_of_the_step():
    # A 1 mm metal foil splits into two cells coupled 10^5 times more strongly
    # than their heat capacity: Crank-Nicolson keeps the rounding of each step
    # in a barely damped oscillation between them. Both models carry it
    # (the plain-Python one at a level that depends on the linear-algebra
    # library), so they agree only to about 1e-10 K after a month of hours.
    ours, theirs = _trajectories(CONSTRUCTIONS[2], 3600.0, _weather_drive("guangzhou", 3600.0, 24 * 30))
    np.testing.assert_allclose(ours, theirs, rtol=0, atol=1e-9)


# A layer far thinner or far more conductive than its neighbours, and where
# it sits in the office's wall (0 = outside): its own conductance swamps its
# neighbours' conductances and its cells' capacities in the entries of the
# step's system. NumPy's solve still gives a usable first step from a zero
# field for the first two (by row exchanges), but an operator that amplifies
# its rounding; for the last one it finds the system singular.
EXTREME_LAYERS = {
    "1e-20 m, after the render": (Layer(1e-20, 0.87, 1600.0, 1050.0), 1),
    "5 cm of 1e16 W/(m K), after the render": (Layer(0.05, 1e16, 20.0, 1380.0), 1),
    "1e-19 m, innermost": (Layer(1e-19, 1.0, 1000.0, 1000.0), 4),
}


def _office_wall_with(layer, position):
    layers = list(WELL_CONDITIONED[0].layers)
    return Construction(name="w", layers=layers[:position] + [layer] + layers[position:])


def _first_flux(model, construction):
    npl, nodes = model._discretize(construction)
    t = np.zeros(nodes)
    q = model._advance_cn(construction, npl, nodes, t, 20.0, -10.0, 300.0)
    assert np.all(np.isfinite(t))
    return q


@pytest.mark.parametrize("name", list(EXTREME_LAYERS)[:2])
def test_a_layer_swamping_its_neighbours_gives_the_reference_first_step(name):
    wall = _office_wall_with(*EXTREME_LAYERS[name])
    assert _first_flux(EnvelopeModel(None), wall) == pytest.approx(_first_flux(reference.EnvelopeModel(None), wall),
                                                                    rel=1e-12)


@pytest.mark.parametrize("name", EXTREME_LAYERS)
def test_a_layer_swamping_its_neighbours_steps_as_an_exact_solve(name):
    wall = _office_wall_with(*EXTREME_LAYERS[name])
    drives = [(300.0, _Drive(156, lambda k: (0.0, 1.0 if k < 12 else 0.0))), (3600.0, _weather_drive("harbin", 3600.0, 24 * 10))]
    with reference_envelope_solved_exactly():
        for dt, drive in drives:
            ours, exact = _trajectories(wall, dt, drive)
            np.testing.assert_allclose(ours, exact, rtol=1e-11, atol=1e-11)


def _near_the_largest_conductance(thickness):
    # Two cells coupled by half a conductance of k / thickness = 1.7e308 W/(m² K):
    # finite, with no room left to multiply it by a temperature.
    return Layer(thickness, 1.7e308 * thickness, 1600.0, 1050.0)


# Layers of 1e-299 to 1e-294 m among the office wall's ordinary ones (where
# they sit: 0 = outside), one each and three at once.
WALLS_OF_VANISHING_LAYERS = {
    f"{thickness!r} m at {position}": [(thickness, position)]
    for thickness, position in [(1e-299, 0), (1e-298, 1), (1e-297, 2), (1e-296, 3), (1e-295, 4), (1e-294, 2)]
}
WALLS_OF_VANISHING_LAYERS["1e-299, 1e-296 and 1e-294 m at 0, 2 and 4"] = [(1e-299, 0), (1e-296, 2), (1e-294, 4)]


@pytest.mark.parametrize("name", WALLS_OF_VANISHING_LAYERS)
def test_a_wall_of_vanishing_layers_steps_as_an_exact_solve(name):
    layers = list(WELL_CONDITIONED[0].layers)
    for thickness, position in reversed(WALLS_OF_VANISHING_LAYERS[name]):
        layers.insert(position, _near_the_largest_conductance(thickness))
    wall = Construction(name="w", layers=layers)
    with reference_envelope_solved_exactly():
        ours, exact = _trajectories(wall, 300.0, _Drive(24, lambda k: (20.0, 35.0 if k < 12 else -10.0)))
    np.testing.assert_allclose(ours, exact, rtol=1e-12, atol=0)


@pytest.mark.parametrize("layer", [Layer(0.05, 1e308, 20.0, 1380.0), Layer(5e-324, 1.0, 1000.0, 1000.0)])
def test_a_layer_whose_conductance_overflows_is_named(layer):
    # The step's system then holds an infinite conductance (NumPy's solve gives NaN).
    wall = _office_wall_with(layer, 2)
    env = EnvelopeModel(None)
    npl, nodes = env._discretize(wall)
    t = np.zeros(nodes)
    shown = f"thickness_m = {layer.thickness_m!r}, k_w_mk = {layer.k_w_mk!r}"
    with pytest.raises(ValueError, match=re.escape(f"no finite solution: layer 2 (0 = outside; {shown})")):
        env._advance_cn(wall, npl, nodes, t, 20.0, -10.0, 300.0)
    assert not t.any()


@pytest.mark.parametrize("thickness", [0.001, 0.02, 0.04, 0.06, 0.0600001, 0.24, 1.5])
def test_grid_as_the_plain_python_model(thickness):
    c = Construction(name="c", layers=[Layer(thickness, 1.0, 1000.0, 1000.0), EPS])
    assert EnvelopeModel(None)._discretize(c) == reference.EnvelopeModel(None)._discretize(c)


def test_schedules_as_the_plain_python_model():
    ours, theirs = EnvelopeModel(None), reference.EnvelopeModel(None)
    hours = list(range(0, 2 * 8760, 7)) + [8759, 8760, 61319, 61320, 10**30 + 13]
    for template in SCHEDULE_TEMPLATES:
        for hour in hours:
            a, b = ours.internal_loads(template, hour), theirs.internal_loads(template, hour)
            assert a == b and list(a) == list(b), (template, hour)


def test_the_schedules_are_one_plain_dict():
    # the table users extend, as it was: the same values, ints where it had ints
    assert type(SCHEDULE_TEMPLATES) is dict and SCHEDULE_TEMPLATES is _envelope.SCHEDULE_TEMPLATES
    assert same_bits(SCHEDULE_TEMPLATES, reference.SCHEDULE_TEMPLATES)


def _emptied_by_its_own_value(table):
    day = []
    day.extend([Acting(0.5, day.clear)] * 24)
    return day, [0.2] * 24, 10.0


# Templates of a user's own, well and badly formed; a callable builds its
# template for the table it goes into.
USER_TEMPLATES = {
    "lists and ints": LAB,
    "tuples of floats": (tuple(map(float, LAB[0])), (0.2,) * 24, 25.0),
    "NumPy arrays": (np.array(LAB[0], dtype=float), np.full(24, 0.2), np.float64(25.0)),
    "bools and an int": ([True] * 24, [False] * 24, 3),
    "longer days": ([0.5] * 30, [0.1] * 25, 1.0),
    "a short weekday": ([0.5] * 20, [0.1] * 24, 1.0),
    "str fractions": (["0.5"] * 24, [0.1] * 24, 1.0),
    "None fractions": ([None] * 24, [0.1] * 24, 1.0),
    "str equipment": (LAB[0], LAB[1], "12"),
    "huge int equipment": (LAB[0], LAB[1], 10**400),
    "huge int fractions": ([10**400] * 24, [0] * 24, 1.0),
    "two parts": LAB[:2],
    "four parts": LAB + (0,),
    "a number": 5,
    "None": None,
    "a string": "abc",
    "a dict": {"weekday": 1, "weekend": 2, "equipment": 3},
    "a generator": lambda table: (part for part in LAB),
    "replaced by a value's float()": replaced_by_its_own_value,
    "deleted by a value's float()": lambda table: ([Acting(0.5, lambda: table.pop("lab", None))] * 24, [0.2] * 24, 10.0),
    "emptied by a value's float()": _emptied_by_its_own_value,
}
# Monday night and evening, Saturday, Sunday night, a weekday of the school
# winter break, a summer weekday, a far running hour
HOURS = [0, 7, 22, 23, 5 * 24 + 3, 6 * 24 + 23, 30 * 24 + 10, 200 * 24 + 9, 10**20 + 5]


@pytest.mark.parametrize("template", list(USER_TEMPLATES))
@pytest.mark.parametrize("name", ["lab", "school"])
def test_a_template_of_the_users_own_as_in_the_plain_python_model(template, name):
    ours, theirs = EnvelopeModel(None), reference.EnvelopeModel(None)
    with user_schedules(**{name: USER_TEMPLATES[template]}):
        for hour in HOURS:  # in turn, on both sides: a template may change its table
            assert_same_outcome(ours.internal_loads, theirs.internal_loads, name, hour)


def _rebind(value):
    def edit(table, module, monkeypatch):
        monkeypatch.setattr(module, "SCHEDULE_TEMPLATES", value)
    return edit


@pytest.mark.parametrize("edit, calls", [
    (lambda table, module, mp: table.pop("office"), [("office", 3), ("hotel", 3)]),
    (lambda table, module, mp: table.__setitem__(5, LAB), [(5, 10), ("castle", 0)]),
    (lambda table, module, mp: table.clear(), [("office", 0)]),
    (_rebind({"only": LAB}), [("only", 10), ("office", 10)]),
    (_rebind(None), [("office", 10)]),
])
def test_schedule_table_edits_as_in_the_plain_python_model(monkeypatch, edit, calls):
    with user_schedules():
        edit(SCHEDULE_TEMPLATES, building_envelope, monkeypatch)
        edit(reference.SCHEDULE_TEMPLATES, reference, monkeypatch)
        for name, hour in calls:
            assert_same_outcome(EnvelopeModel(None).internal_loads, reference.EnvelopeModel(None).internal_loads,
                                name, hour)


@pytest.mark.parametrize("call", [
    lambda m, c: m._advance_cn(c, (2,), 2, np.zeros(2), 20.0, 0.0, 0.0),
    lambda m, c: m._advance_cn(c, (2,), 2, np.zeros(2), 20.0, 0.0, float("nan")),
    lambda m, c: m._advance_cn(c, (2,), 2, np.zeros(2), 20.0, 0.0, "abc"),
    lambda m, c: m._advance_cn(c, (2,), 2, np.zeros(2), 20.0, 0.0, None),
    lambda m, c: m._advance_cn(c, (2,), 2, [0.0, 0.0], 20.0, 0.0, 300.0),
    lambda m, c: m._advance_cn(c, (2,), 2, np.zeros(2, dtype=np.float32), 20.0, 0.0, 300.0),
    lambda m, c: m._advance_cn(c, (2,), 2, np.zeros((2, 1)), 20.0, 0.0, 300.0),
    lambda m, c: m._advance_cn(c, (2,), "2", np.zeros(2), 20.0, 0.0, 300.0),
    lambda m, c: m._advance_cn(c, (2,), 2, np.zeros(2), "warm", 0.0, 300.0),
    lambda m, c: m.internal_loads("castle", 0),
    lambda m, c: m.internal_loads(None, 0),
    lambda m, c: m.internal_loads(["office"], 0),
    lambda m, c: m.internal_loads("office", 1.5),
    lambda m, c: m.internal_loads("office", "3"),
    lambda m, c: m.internal_loads("office", -1),
    lambda m, c: m.internal_loads("office", np.int64(-3)),
])
def test_argument_errors_as_the_plain_python_model(call):
    c = Construction(name="single", layers=[PLASTER])
    with pytest.raises(Exception) as theirs:
        call(reference.EnvelopeModel(None), c)
    with pytest.raises(type(theirs.value), match=f"^{re.escape(str(theirs.value))}$"):
        call(EnvelopeModel(None), c)


def test_strided_state_is_advanced_in_place_and_a_read_only_one_refused():
    c = CONSTRUCTIONS[0]
    env = EnvelopeModel(None)
    npl, nodes = env._discretize(c)
    buffer = np.zeros(2 * nodes)
    strided, contiguous = buffer[::2], np.zeros(nodes)
    q = env._advance_cn(c, npl, nodes, strided, 20.0, -5.0, 300.0)
    assert q == env._advance_cn(c, npl, nodes, contiguous, 20.0, -5.0, 300.0)
    assert np.array_equal(strided, contiguous) and np.all(buffer[1::2] == 0.0) and contiguous.any()
    frozen = np.zeros(nodes)
    frozen.flags.writeable = False
    with pytest.raises(ValueError, match="^assignment destination is read-only$"):
        env._advance_cn(c, npl, nodes, frozen, 20.0, -5.0, 300.0)


def test_an_unaligned_state_is_advanced_like_an_aligned_one():
    c = CONSTRUCTIONS[0]
    env = EnvelopeModel(None)
    npl, nodes = env._discretize(c)
    unaligned = np.frombuffer(bytearray(8 * nodes + 1), dtype=np.float64, offset=1)
    aligned = np.zeros(nodes)
    assert env._advance_cn(c, npl, nodes, unaligned, 20.0, -5.0, 300.0) == env._advance_cn(
        c, npl, nodes, aligned, 20.0, -5.0, 300.0)
    assert np.array_equal(unaligned, aligned) and aligned.any()


def _changed_by_float_of_t_int(change):
    def state(n):
        t = np.zeros(n)
        return t, Converting(20.0, lambda: change(t, n))
    return state


# nodes -> (t, t_int): the array as its dtype and shape are checked, and an
# inside temperature whose conversion may change the array afterwards.
STATES_NOT_FLOAT64_WHEN_TAKEN = {
    "float32 claiming float64": lambda n: (lying(np.zeros(n, np.float32), dtype=np.float64), 20.0),
    "made int8 by float(t_int)": _changed_by_float_of_t_int(lambda t, n: retype_in_place(t, np.int8, n)),
    "grown by float(t_int)": _changed_by_float_of_t_int(lambda t, n: t.resize(4 * n, refcheck=False)),
}


@pytest.mark.parametrize("state", STATES_NOT_FLOAT64_WHEN_TAKEN.values(), ids=list(STATES_NOT_FLOAT64_WHEN_TAKEN))
def test_a_state_that_is_not_float64_when_taken_is_refused_untouched(state):
    # The buffer is what gets read and written: its own format and length
    # decide, whatever the dtype and shape said when they were checked.
    c = CONSTRUCTIONS[0]
    env = EnvelopeModel(None)
    npl, nodes = env._discretize(c)
    t, t_int = state(nodes)
    with pytest.raises(ValueError, match=f"^node temperatures must be a float64 array of {nodes} values$"):
        env._advance_cn(c, npl, nodes, t, t_int, -5.0, 300.0)
    assert not np.asarray(t).any()


@pytest.mark.parametrize("npl, t_int, t_ext, t0, error, message", [
    # a missing or empty cell count would silently drop a layer from the wall
    ((4,), 20.0, 0.0, 0.0, ValueError, "nodes_per_layer has 1 entries for 2 layers"),
    ((4, 0), 20.0, 0.0, 0.0, ValueError, "nodes_per_layer entries must be >= 1, got 0"),
    ((4, 4), 20.0, 0.0, 0.0, ValueError, "nodes_per_layer gives 8 nodes, but there are 6 node temperatures"),
    ((2, 4.0), 20.0, 0.0, 0.0, TypeError, "'float' object cannot be interpreted as an integer"),
    # a NaN would spread through the whole wall and every later flux
    ((2, 4), float("nan"), 0.0, 0.0, ValueError, "t_int must be finite, got nan"),
    ((2, 4), 20.0, float("-inf"), 0.0, ValueError, "t_ext must be finite, got -inf"),
    ((2, 4), 20.0, 0.0, float("nan"), ValueError, r"node temperatures\[0\] must be finite, got nan"),
])
def test_grids_and_temperatures_that_cannot_be_stepped(npl, t_int, t_ext, t0, error, message):
    c = Construction(name="w", layers=[PLASTER, Layer(0.08, 0.039, 20.0, 1380.0)])
    t = np.full(6, t0)
    with pytest.raises(error, match=message):
        EnvelopeModel(None)._advance_cn(c, npl, 6, t, t_int, t_ext, 300.0)
    assert np.array_equal(t, np.full(6, t0), equal_nan=True)  # untouched


def test_a_grid_too_large_for_memory_is_a_memory_error():
    out = run_with_failing_allocations(
        "import numpy as np\n"
        "from pelorand.core.building_envelope import Construction, EnvelopeModel, Layer\n"
        "c = Construction(name='w', layers=[Layer(1e5, 1.0, 1000.0, 1000.0)])\n"
        "env = EnvelopeModel(None)\n"
        "npl, nodes = env._discretize(c)\n"
        "try:\n"
        "    env._advance_cn(c, npl, nodes, np.zeros(nodes), 20.0, 0.0, 300.0)\n"
        "except MemoryError as e:\n"
        "    print(e)\n")
    assert out == "Not enough memory for the Crank-Nicolson step of 5000000 nodes: 25000040000000 values (200000.3 GB)."
