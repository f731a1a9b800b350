import pytest

from pelorand.core.fem_thermal_2d import FEMUnavailableError, ThermalBridge2D


def test_without_a_backend_it_says_so_and_refuses_to_compute():
    assert ThermalBridge2D.is_available() is False
    with pytest.raises(FEMUnavailableError, match="no 2D finite-element backend"):
        ThermalBridge2D().compute_psi_value({}, [], use_fem=True)
