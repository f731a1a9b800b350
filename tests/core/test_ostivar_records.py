"""Conduction solver: module set-up and the material, boundary and solution records."""
import logging
import typing

import numpy as np
import pytest

import pelorand.core.ostivar as ost
from pelorand.core.geometry import Geometry
from pelorand.core.ostivar import BoundaryCondition, MaterialProperty, Solution


def test_module_names():
    assert ost.logger.name == "pelorand.core.ostivar"
    assert [type(h) for h in ost.logger.handlers] == [logging.NullHandler] and ost.logger.level == logging.NOTSET
    assert typing.get_args(ost.Method) == ("explicit", "implicit", "crank_nicolson")
    assert typing.get_args(ost.BCType) == ("dirichlet", "neumann", "convection", "symmetry")
    assert issubclass(ost.StabilityError, RuntimeError) and ost.StabilityError.__module__ == "pelorand.core.ostivar"
    assert ost.Geometry is Geometry
    assert not hasattr(ost, "__all__")


@pytest.mark.parametrize(
    "args, message",
    [
        ((0, 1000.0, 900.0), "Thermal conductivity k must be > 0, got 0"),
        ((-1.0, 0, 900.0), "Thermal conductivity k must be > 0, got -1.0"),
        ((1.0, 0, -5.0), "Density rho must be > 0, got 0"),
        ((1.0, 1000.0, 0.0), "Specific heat cp must be > 0, got 0.0"),
        ((False, 1000.0, 900.0), "Thermal conductivity k must be > 0, got False"),
    ],
)
def test_material_checks_in_order(args, message):
    with pytest.raises(ValueError) as err:
        MaterialProperty(*args)
    assert str(err.value) == message


def test_material_evaluation():
    m = MaterialProperty(k=1.0, rho=1000.0, cp=1000.0)
    assert m.thermal_diffusivity(20.0) == 1e-06
    assert m.get_k(np.array([1.0, 2.0])) == 1.0 and type(m.get_k(np.ones(2))) is float
    assert type(MaterialProperty(2, 1000.0, 900.0).get_k(3.0)) is int
    calls = []

    def k(T):
        calls.append(("k", T))
        return -1.0  # callables are neither called nor checked at construction

    def cp(T):
        calls.append(("cp", T))
        return 500.0

    m = MaterialProperty(k, 2.0, cp)
    assert calls == []
    assert m.thermal_diffusivity(25.0) == -1.0 / 1000.0
    assert calls == [("k", 25.0), ("cp", 25.0)]
    m.k = 0.5  # fields are reassignable and not checked again
    m.rho = -1
    assert (m.k, m.rho, m.get_k(0.0)) == (0.5, -1, 0.5)


def test_thermal_diffusivity_uses_subclass_methods():
    class Scaled(MaterialProperty):
        def get_k(self, T):
            return 2 * super().get_k(T)

    assert Scaled(1.0, 1000.0, 1000.0).thermal_diffusivity(0.0) == 2e-06


@pytest.mark.parametrize(
    "args, message",
    [
        (("convection", 10.0), "Convection BC requires T_inf (ambient temperature)."),
        (("convection", -5.0), "Convection BC requires T_inf (ambient temperature)."),
        (("convection", 0.0, 20.0), "Convection coefficient h must be > 0, got 0.0"),
        (("convection", -3, 20.0), "Convection coefficient h must be > 0, got -3"),
    ],
)
def test_boundary_checks(args, message):
    with pytest.raises(ValueError) as err:
        BoundaryCondition(*args)
    assert str(err.value) == message


def test_boundary_accepts_unchecked_types_and_callable_ambient():
    for args in [("dirichlet", -300.0), ("neumann", 0.0), ("symmetry", 0.0), ("radiation", 1.0, "ignored")]:
        bc = BoundaryCondition(*args)
        assert (bc.type, bc.value) == args[:2]
    ramp = lambda t: 20.0 + 0.001 * t  # noqa: E731
    bc = BoundaryCondition(type="convection", value=10, T_inf=ramp)
    assert bc.T_inf is ramp and bc.value == 10 and type(bc.value) is int
    bc.T_inf = None
    assert bc.T_inf is None and repr(bc) == "BoundaryCondition(type='convection', value=10, T_inf=None)"


def test_solution_records_have_their_own_dictionaries():
    a = Solution(1, 2, 3, 4, 5, "explicit", 0)
    b = Solution(t=1, T_history=2, T_final=3, T_center=4, T_surface=5, method="explicit", n_steps=0)
    assert a.convergence_info == {} and a.convergence_info is not b.convergence_info
    assert Solution(1, 2, 3, 4, 5, "x", 0, None).convergence_info is None
    assert a == b and a != Solution(1, 2, 3, 4, 5, "implicit", 0)


@pytest.mark.parametrize("record", [MaterialProperty(1.0, 1000.0, 1000.0), BoundaryCondition("dirichlet", 5.0),
                                    Solution(1, 2, 3, 4, 5, "explicit", 0)])
def test_records_compare_unequal_to_none_and_other_types(record):
    assert (record == None) is False and (record != None) is True  # noqa: E711 - the comparison under test
    assert record != "explicit" and record in [None, record]
