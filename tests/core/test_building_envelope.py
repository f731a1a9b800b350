import numpy as np
import pytest

from pelorand.core.building_envelope import R_SE, R_SI, SCHEDULE_TEMPLATES, Construction, EnvelopeModel, Layer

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
