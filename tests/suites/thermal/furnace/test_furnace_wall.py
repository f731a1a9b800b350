"""Furnace wall losses: film coefficient, flat and cylindrical series resistances, the 2D path and its fall-backs."""

import dataclasses
import math
import sys
import warnings

import numpy as np
import pytest

from fakes import import_failure
from fakes.conversions import Converting
from fakes.furnace import fake_bridge, furnace, install_bridge, single_layer, variant
from fakes.interpreter import message_of
from pelorand.data.thermal_data_loader import load_key_values
from pelorand.suites.thermal.furnace import wall
from pelorand.suites.thermal.furnace.wall import FurnaceWall, WallError, WallResult, wall_heat_loss

SIGMA = 5.670374419e-8
H_CONV = float(load_key_values("furnace_engineering")["furnace_inner_h_conv_w_m2k"])
LAYERS = [{"thickness_m": 0.23, "k_W_mK": 0.35}, {"thickness_m": 0.1, "k_W_mK": 0.12},
          {"thickness_m": 0.006, "k_W_mK": 45.0}]


def h_inner(t_gas, eps):
    return eps * SIGMA * (t_gas + 273.15) ** 3 + H_CONV


def test_module_constants_and_names():
    assert wall.__all__ == ["WallResult", "FurnaceWall", "wall_heat_loss"]
    assert wall._SIGMA == SIGMA
    assert type(wall._H_CONV_INNER) is float and wall._H_CONV_INNER == H_CONV
    assert wall._FUR_ENG == load_key_values("furnace_engineering")
    assert issubclass(WallError, ValueError) and WallError.__module__ == "pelorand.suites.thermal.furnace.wall"
    assert [f.name for f in dataclasses.fields(WallResult)] == [
        "outer_surface_temp", "heat_flux", "inner_surface_temp", "temp_profile", "used_fem"]


def test_import_fails_on_a_missing_table_key():
    assert import_failure("pelorand.suites.thermal.furnace.wall",
                          missing={"furnace_engineering": ["furnace_inner_h_conv_w_m2k"]}) == \
        ("KeyError", ("furnace_inner_h_conv_w_m2k",))


def test_inner_coefficient_radiative_term_has_no_factor_four():
    radiative = wall._inner_combined_h(1000.0, 0.8) - wall._H_CONV_INNER
    assert radiative == pytest.approx(93.61, abs=0.005)
    assert wall._inner_combined_h(1000.0, 0.8) == h_inner(1000.0, 0.8)


def test_wall_result_is_frozen_and_built_by_keyword():
    r = WallResult(outer_surface_temp=50.0, heat_flux=300.0, inner_surface_temp=990.0,
                   temp_profile=np.array([990.0, 50.0]), used_fem=False)
    with pytest.raises(dataclasses.FrozenInstanceError):
        r.heat_flux = 1.0
    assert r.outer_surface_temp == 50.0 and r.used_fem is False


def test_flat_single_layer_against_hand_computed_resistances():
    inp = furnace(wall_layers=single_layer(), operating_temperature=1000.0, ambient_temp=20.0,
                  outer_ostivar_coeff=10.0)
    r = wall_heat_loss(inp)
    h_i = h_inner(1000.0, 0.8)
    q = (1000.0 - 20.0) / (1.0 / h_i + 0.2 + 0.1)
    assert r.heat_flux == q
    assert r.inner_surface_temp == 1000.0 - q / h_i and r.outer_surface_temp == 20.0 + q / 10.0
    assert r.temp_profile.dtype == np.float64 and r.temp_profile.shape == (2,)
    assert r.temp_profile[0] == r.inner_surface_temp
    assert r.temp_profile[-1] == pytest.approx(r.outer_surface_temp, rel=1e-12)
    assert r.used_fem is False and all(type(v) is float for v in (r.heat_flux, r.outer_surface_temp))


def test_flat_multilayer_profile_steps_down_by_q_t_over_k():
    r = wall_heat_loss(furnace(wall_layers=LAYERS))
    q = r.heat_flux
    assert q == (1000.0 - 20.0) / (1.0 / h_inner(1000.0, 0.8) + sum([0.23 / 0.35, 0.1 / 0.12, 0.006 / 45.0]) + 0.1)
    steps = -np.diff(r.temp_profile)
    assert steps == pytest.approx([q * 0.23 / 0.35, q * 0.1 / 0.12, q * 0.006 / 45.0], rel=1e-12)


@pytest.mark.parametrize("geometry", ["flat", "Flat", "round", ""])
def test_every_geometry_but_cylindrical_is_flat(geometry):
    flat = wall_heat_loss(furnace())
    assert wall_heat_loss(variant(wall_geometry=geometry, wall_diameter_m=None)).heat_flux == flat.heat_flux


def cylinder(**updates):
    return variant(furnace(wall_geometry="cylindrical", wall_layers=LAYERS, wall_diameter_m=3.0), **updates)


def test_cylinder_against_hand_computed_resistances():
    r = wall_heat_loss(cylinder(wall_length_m=4.0))
    r_in = (3.0 - 2 * (0.23 + 0.1 + 0.006)) / 2
    radii = [r_in, r_in + 0.23, r_in + 0.33, r_in + 0.336]
    r_cond = sum(math.log(radii[j + 1] / radii[j]) / (2 * math.pi * k) for j, k in enumerate([0.35, 0.12, 45.0]))
    h_i = h_inner(1000.0, 0.8)
    q_m = 980.0 / (1 / (h_i * 2 * math.pi * r_in) + r_cond + 1 / (10.0 * 2 * math.pi * radii[-1]))
    assert r.heat_flux == pytest.approx(q_m / (2 * math.pi * radii[-1]), rel=1e-14)
    assert r.inner_surface_temp == pytest.approx(1000.0 - q_m / (h_i * 2 * math.pi * r_in), rel=1e-14)
    assert r.temp_profile[0] == r.inner_surface_temp
    assert r.temp_profile[-1] == pytest.approx(r.outer_surface_temp, rel=1e-12)
    assert r.outer_surface_temp == pytest.approx(20.0 + q_m / (2 * 10.0 * math.pi * radii[-1]), rel=1e-14)


@pytest.mark.parametrize("length", [None, 0.0, 0.5, 12.0])
def test_cylinder_flux_does_not_depend_on_length(length):
    assert wall_heat_loss(cylinder(wall_length_m=length)).heat_flux == pytest.approx(
        wall_heat_loss(cylinder(wall_length_m=1.0)).heat_flux, rel=1e-14)


def test_empty_layer_list():
    flat = wall_heat_loss(variant(wall_layers=[]))
    assert wall._flat_resistances([]) == 0 and type(wall._flat_resistances([])) is int
    assert flat.temp_profile.shape == (1,)
    assert flat.heat_flux == 980.0 / (1 / h_inner(1000.0, 0.8) + 0.1)
    cyl = wall_heat_loss(cylinder(wall_layers=[]))
    assert cyl.temp_profile.shape == (1,) and cyl.heat_flux > 0


def test_layers_changed_by_a_conversion_are_read_as_a_python_loop_reads_them():
    # The first layer's conductivity empties the list as it is converted: the
    # loop that was reading it stops there, and later reads see an empty list.
    layers = []
    layers += [{"thickness_m": 0.2, "k_W_mK": Converting(1.0, layers.clear)}, *LAYERS]
    assert wall._flat_resistances(layers) == 0.2 and layers == []


@pytest.mark.parametrize("updates, message", [
    ({"outer_ostivar_coeff": 0}, "outer_ostivar_coeff = 0 <= 0"),
    ({"outer_ostivar_coeff": -2.5}, "outer_ostivar_coeff = -2.5 <= 0"),
    ({"wall_geometry": "cylindrical", "wall_diameter_m": 2 * 0.336}, "wall_diameter_m too small"),
    ({"wall_geometry": "cylindrical", "wall_diameter_m": None}, "wall_diameter_m too small"),
])
def test_wall_errors(updates, message):
    with pytest.raises(WallError, match=message):
        wall_heat_loss(variant(furnace(wall_layers=LAYERS), **updates))


def test_outer_coefficient_is_checked_before_the_backend(monkeypatch):
    bridge = fake_bridge(flux=lambda *a: 1.0)
    install_bridge(monkeypatch, bridge)
    with pytest.raises(WallError, match="outer_ostivar_coeff = 0.0 <= 0"):
        wall_heat_loss(furnace(outer_ostivar_coeff=0.0, use_fem_wall=True))
    assert bridge.availability_queries == 0 and bridge.calls == []


@pytest.mark.parametrize("updates, quantity", [
    ({"outer_ostivar_coeff": math.nan}, "outer_ostivar_coeff = nan"),
    ({"operating_temperature": math.inf}, "operating_temperature = inf"),
    ({"ambient_temp": math.nan}, "ambient_temp = nan"),
    ({"inner_emissivity": math.nan}, "inner_emissivity = nan"),
    ({"wall_layers": [{"thickness_m": 0.2, "k_W_mK": math.nan}]}, r"wall_layers\[0\]\['k_W_mK'\] = nan"),
    ({"wall_geometry": "cylindrical", "wall_diameter_m": math.nan}, "wall_diameter_m = nan"),
    ({"wall_geometry": "cylindrical", "wall_diameter_m": 3.0, "wall_length_m": math.inf}, "wall_length_m = inf"),
])
def test_non_finite_inputs_raise_wall_error_naming_them(updates, quantity):
    with pytest.raises(WallError, match=quantity + " is not finite"):
        wall_heat_loss(variant(**updates))


@pytest.mark.parametrize("layers, error", [
    ([{"thickness_m": 0.2, "k_W_mK": 0.0}], ZeroDivisionError),
    ([{"thickness_m": 0.2}], KeyError),
    ([{"thickness_m": "thick", "k_W_mK": 1.0}], ValueError),
    (({"thickness_m": 0.2, "k_W_mK": 1.0},), TypeError),
])
@pytest.mark.parametrize("geometry", ["flat", "cylindrical"])
def test_layers_are_not_validated_but_fail_as_python_would(layers, error, geometry):
    with pytest.raises(error):
        wall_heat_loss(variant(wall_layers=layers, wall_geometry=geometry, wall_diameter_m=3.0))


def test_zero_inner_coefficient_divides_by_zero(monkeypatch):
    monkeypatch.setattr(wall, "_H_CONV_INNER", 0.0)
    with pytest.raises(ZeroDivisionError):
        wall_heat_loss(variant(inner_emissivity=0.0))


def test_helpers_and_methods_are_looked_up_at_call_time(monkeypatch):
    monkeypatch.setattr(wall, "_inner_combined_h", lambda t, eps: 1e12)  # a film of no resistance

    class Marked(FurnaceWall):
        def _flat_profile(self, layers, t_surf_inner, q):
            return np.array([t_surf_inner, -1.0])

    r = Marked(furnace(wall_layers=single_layer())).run()
    assert r.inner_surface_temp == pytest.approx(1000.0) and r.temp_profile[-1] == -1.0
    assert r.heat_flux == pytest.approx(980.0 / 0.3)


# ----------------------------------------------------------------- 2D backend

def test_backend_is_not_imported_unless_asked_for(monkeypatch):
    monkeypatch.setitem(sys.modules, "pelorand.core.fem_thermal_2d", None)
    assert wall_heat_loss(furnace()).used_fem is False
    with pytest.raises(ImportError):
        wall_heat_loss(furnace(use_fem_wall=True))


@pytest.mark.parametrize("geometry", ["flat", "cylindrical"])
def test_unavailable_backend_warns_once_and_keeps_the_geometry(geometry, recwarn):
    inp = furnace(wall_geometry=geometry, wall_diameter_m=3.0, use_fem_wall=True)
    r = wall_heat_loss(inp)
    assert [str(w.message) for w in recwarn] == [
        "use_fem_wall=true but FEniCSx is unavailable: falling back to 1D wall analysis "
        "(install pelorand[fem] for 2D FEM)"]
    assert recwarn[0].category is UserWarning and recwarn[0].filename == __file__
    assert r.used_fem is False
    assert r.heat_flux == wall_heat_loss(variant(inp, use_fem_wall=False)).heat_flux


def test_available_backend_gets_the_section_and_its_flux_is_used(monkeypatch):
    flux_1d = wall_heat_loss(furnace(wall_layers=LAYERS)).heat_flux
    bridge = fake_bridge(flux=lambda geometry, materials, kw: flux_1d * 1.02 * geometry["width"] * geometry["thickness"])
    install_bridge(monkeypatch, bridge)
    r = wall_heat_loss(furnace(wall_layers=LAYERS, use_fem_wall=True, wall_geometry="cylindrical",
                               wall_diameter_m=3.0))
    (geometry, materials, kwargs), = bridge.calls
    names = ["__layer_0__", "__layer_1__", "__layer_2__"]
    assert geometry == {"width": 1.0, "thickness": 0.23 + 0.1 + 0.006, "nx": 40, "ny": 40,
                        "wall_layers": [{"thickness": t, "material": n} for t, n in zip([0.23, 0.1, 0.006], names)]}
    assert list(geometry) == ["width", "thickness", "nx", "ny", "wall_layers"]
    assert materials == [{"name": n, "k": k} for n, k in zip(names, [0.35, 0.12, 45.0])]
    h_i = h_inner(1000.0, 0.8)
    assert kwargs == {"T_indoor": 1000.0, "T_outdoor": 20.0, "h_inner": h_i, "h_outer": 10.0, "use_fem": True}
    assert r.used_fem is True and r.heat_flux == pytest.approx(flux_1d * 1.02, rel=1e-14)
    assert r.inner_surface_temp == 1000.0 - r.heat_flux / h_i
    assert r.temp_profile[0] == r.inner_surface_temp


@pytest.mark.parametrize("where", ["construct", "compute"])
def test_failing_backend_warns_with_its_text_and_returns_the_flat_solution(monkeypatch, where, recwarn):
    error = RuntimeError("mesh generation failed")
    install_bridge(monkeypatch, fake_bridge(**{f"{where}_error": error}))
    r = wall_heat_loss(furnace(use_fem_wall=True, wall_geometry="cylindrical", wall_diameter_m=3.0))
    assert [str(w.message) for w in recwarn] == ["2D FEM wall analysis failed (mesh generation failed); falling back to 1D"]
    assert r.used_fem is False and r.heat_flux == wall_heat_loss(furnace()).heat_flux


@pytest.mark.parametrize("bridge, error", [
    (fake_bridge(compute_error=KeyboardInterrupt()), KeyboardInterrupt),
    (fake_bridge(available=RuntimeError("query failed")), RuntimeError),
    (fake_bridge(result=object()), AttributeError),
    (fake_bridge(flux=lambda *a: math.nan), WallError),
])
def test_what_the_backend_path_does_not_catch(monkeypatch, bridge, error):
    install_bridge(monkeypatch, bridge)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(error):
            wall_heat_loss(furnace(use_fem_wall=True))


def test_a_non_positive_radius_ratio_is_outside_logs_domain():
    with pytest.raises(ValueError) as info:
        wall._cyl_resistances([{"thickness_m": -3.0, "k_W_mK": 1.0}], 1.0)
    assert str(info.value) == message_of(lambda: math.log((1.0 - 3.0) / 1.0))
    with pytest.raises(ZeroDivisionError):
        wall._cyl_resistances([{"thickness_m": 0.1, "k_W_mK": 1.0}], 0.0)


def test_helpers_take_any_object_and_convert_it_where_used():
    calc = FurnaceWall(furnace())
    reference = calc._flat(LAYERS, 1000.0, 20.0, 10.0)
    # numeric strings and NumPy scalars go through float(), as the solutions convert them
    for args in [("1000", "20", "10"), (np.float32(1000.0), np.int64(20), 10)]:
        r = calc._flat(LAYERS, *args)
        assert (r.heat_flux, r.inner_surface_temp) == (reference.heat_flux, reference.inner_surface_temp)
    assert wall._inner_combined_h(np.float64(1000.0), np.float32(0.5)) == h_inner(1000.0, float(np.float32(0.5)))
    # an argument that takes no part in the arithmetic is not read
    assert wall._cyl_resistances([], None) == 0
    assert calc._flat_profile([], 990.0, None).tolist() == [990.0]


@pytest.mark.parametrize("call, error, match", [
    (lambda c: wall._inner_combined_h(None, 0.8), TypeError, "NoneType"),
    (lambda c: wall._cyl_resistances(LAYERS, None), TypeError, "NoneType"),
    (lambda c: c._flat(LAYERS, None, 20.0, 10.0), TypeError, "NoneType"),
    (lambda c: c._flat(tuple(LAYERS), 1000.0, 20.0, 10.0), TypeError, "wall_layers must be a list"),
    (lambda c: c._cylindrical(LAYERS, 1000.0, "warm", 10.0), ValueError, "could not convert string to float"),
])
def test_helpers_fail_with_pythons_error_not_a_signature_mismatch(call, error, match):
    with pytest.raises(error, match=match) as caught:
        call(FurnaceWall(furnace(wall_geometry="cylindrical", wall_diameter_m=3.0)))
    assert "incompatible function arguments" not in str(caught.value)
