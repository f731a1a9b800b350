"""Envelope conduction by response factors."""

import numpy as np
import pytest

from fakes import Spy, bare_building, make_weather, typical_office
from fakes.loads_setup import loads_on
from pelorand.suites.thermal.building_hvac import loads


@pytest.fixture
def calc(monkeypatch):
    return loads_on(monkeypatch, make_weather(np.full(24, 10.0)))[0]


def test_response_series_are_closed_on_u_and_sampled_after_the_first_sub_step(calc):
    wall = loads._to_core_construction(typical_office().walls[0])
    advance = Spy(wraps=calc._env._advance_cn)
    calc._env._advance_cn = advance
    y, z = calc._response_series(wall)
    u = wall.u_value()
    assert y.dtype == z.dtype == np.float64 and y.size == z.size == 13
    assert np.sum(y) == pytest.approx(-u, abs=1e-14) and np.sum(z) == pytest.approx(u, abs=1e-14)
    assert advance.call_count == 2 * 156
    args = [c[0] for c in advance.calls]
    assert [a[4:] for a in args[:13]] == [(0.0, 1.0, 300.0)] * 12 + [(0.0, 0.0, 300.0)]
    assert all(a[4:] == (1.0, 0.0, 300.0) for a in args[156:])
    # y[1] is the flux after the first sub-step of hour 1, taken from a replay of the run
    t = np.zeros(args[0][2])
    fluxes = [calc._env.__class__._advance_cn(calc._env, wall, a[1], a[2], t, *a[4:]) for a in args[:13]]
    assert y[0] == fluxes[0] and y[1] == fluxes[12]


def test_one_term_series_reduce_to_steady_state(calc):
    roof = loads._to_core_construction(typical_office().roof)
    y, z = calc._response_series(roof, n_terms=0)
    u = roof.u_value()
    assert y.size == 1 and y[0] == pytest.approx(-u, rel=1e-15) and z[0] == pytest.approx(u, rel=1e-15)
    t_ext = np.array([-5.0, 0.0, 12.0, 30.0])
    np.testing.assert_allclose(loads.BuildingLoads._ctf_flux(y, z, t_ext, 20.0), u * (20.0 - t_ext), rtol=1e-13)


@pytest.mark.parametrize("n_terms, error, message", [
    (-1, IndexError, "index -1 is out of bounds for axis 0 with size 0"),
    (-2, ValueError, "negative dimensions are not allowed"),
    (12.0, TypeError, "expected a sequence of integers or a single integer, got '13.0'"),
])
def test_series_lengths_fail_as_numpy_sizes_them(calc, n_terms, error, message):
    roof = loads._to_core_construction(typical_office().roof)
    with pytest.raises(error, match=message):
        calc._response_series(roof, n_terms=n_terms)
    assert calc._response_series(roof, n_terms=400)[0].size == 401  # no cap on the number of terms


def test_superposition_holds_the_first_temperature_before_the_series():
    y = np.array([0.5, -0.25, -1.25])
    z = np.array([0.75, 0.25, 0.0])
    q = loads.BuildingLoads._ctf_flux(y, z, np.array([2.0, 4.0, 8.0, 16.0]), 3.0)
    expected = [3.0 + (0.5 * 2 - 0.25 * 2 - 1.25 * 2), 3.0 + (0.5 * 4 - 0.25 * 2 - 1.25 * 2),
                3.0 + (0.5 * 8 - 0.25 * 4 - 1.25 * 2), 3.0 + (0.5 * 16 - 0.25 * 8 - 1.25 * 4)]
    assert q.tolist() == expected
    assert loads.BuildingLoads._ctf_flux(y, z, np.array([]), 3.0).size == 0


@pytest.mark.parametrize("t_out", [-10.0, 26.0, 35.0])
def test_constant_weather_gives_u_a_delta_t_for_every_element(calc, monkeypatch, t_out):
    building = typical_office()
    t_int = 26.0
    q = calc._envelope_flux(np.full(30, t_out), t_int)
    expected = sum(w.u_value() * w.area for w in building.walls) + building.roof.u_value() * building.roof.area
    expected += sum(w.u_value * w.area for w in building.windows)
    expected = expected * (t_int - t_out)
    expected += building.floor.u_value() * (t_int - loads._T_GROUND) * building.floor.area
    np.testing.assert_allclose(q, expected, rtol=1e-10, atol=1e-9)
    monkeypatch.setattr(loads, "_T_GROUND", t_int)
    if t_out == t_int:
        np.testing.assert_allclose(calc._envelope_flux(np.full(30, t_out), t_int), 0.0, atol=1e-9)


def test_a_step_reaches_steady_state_after_n_terms_hours(monkeypatch):
    calc, _ = loads_on(monkeypatch, make_weather(np.full(24, 0.0)), building=bare_building())
    t_ext = np.concatenate([np.zeros(5), np.full(20, 10.0)])
    q = calc._envelope_flux(t_ext, 0.0)
    roof, floor = typical_office().roof, typical_office().floor
    floor_loss = floor.u_value() * (0.0 - loads._T_GROUND) * floor.area
    assert q[:5] == pytest.approx(np.full(5, floor_loss))
    assert q[5] < q[4]  # the step shows at once, through y[0]
    assert q[17:] == pytest.approx(floor_loss - roof.u_value() * roof.area * 10.0, rel=1e-12)


def test_an_overridden_flux_broadcasts_like_numpy(calc):
    calc._ctf_flux = lambda y, z, t_ext, t_int: np.array([1.0])
    building = bare_building()
    calc._input = building
    q = calc._envelope_flux(np.full(3, 20.0), 20.0)
    floor = loads._to_core_construction(building.floor)
    assert q == pytest.approx(building.roof.area + floor.u_value() * (20.0 - loads._T_GROUND) * building.floor.area)
    calc._ctf_flux = lambda y, z, t_ext, t_int: np.ones(2)
    with pytest.raises(ValueError, match=r"operands could not be broadcast together with shapes \(3,\) \(2,\)"):
        calc._envelope_flux(np.full(3, 20.0), 20.0)


def test_elements_are_reached_through_the_module_and_self(calc, monkeypatch):
    converted = Spy(wraps=loads._to_core_construction)
    monkeypatch.setattr(loads, "_to_core_construction", converted)
    series = Spy(wraps=calc._response_series)
    calc._response_series = series
    calc._envelope_flux(np.full(3, 5.0), 20.0)
    names = [c[0][0].name for c in converted.calls]
    assert names == [w.name for w in typical_office().walls] + ["roof", "ground_floor"]
    assert [c[1] for c in series.calls] == [{}] * 5
