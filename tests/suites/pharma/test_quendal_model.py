"""Design spaces of the packaged primary-drying model: the default scan and its constraint boundaries."""
import numpy as np
import pytest

from pelorand.analysis.uncertainty import Uniform
from pelorand.config.pharma_schemas import LyophilizationInput
from pelorand.suites.pharma.lyophilization import quendal as q
from pelorand.suites.pharma.lyophilization.models import LyophilizationModel

# boundary_from_mask receives the masks in this order.
ORDER = ("collapse", "meltback", "choked_flow", "condenser_overload")


def scan_with_masks(monkeypatch, *args, **kwargs):
    """compute_quendal and each constraint's safe mask, caught on its way to boundary_from_mask."""
    masks, original = [], q.boundary_from_mask
    monkeypatch.setattr(q, "boundary_from_mask", lambda mask, axis=1: (masks.append(mask.copy()), original(mask, axis))[1])
    result = q.compute_quendal(*args, **kwargs)
    return result, dict(zip(ORDER, masks))


def switches(mask):
    return bool(mask.any() and not mask.all())


def test_default_scan(monkeypatch):
    assert q.LyophilizationModel is LyophilizationModel
    result, masks = scan_with_masks(monkeypatch, LyophilizationInput())
    assert result.feasible.shape == (81, 51) and result.metadata["n_runs"] == 4131
    assert switches(masks["collapse"]) and switches(masks["condenser_overload"]) and switches(masks["choked_flow"])
    assert not switches(masks["meltback"])  # the default limit is the freezing point: never reached
    np.testing.assert_array_equal(result.feasible, np.logical_and.reduce(list(masks.values())))
    # Warmer shelves tolerate lower chamber pressures before the front passes the collapse temperature.
    temps, pressures = zip(*result.collapse_boundary)
    assert len(temps) > 20 and np.all(np.diff(temps) > 0) and np.all(np.diff(pressures) <= 0)
    # Cold shelves dry too slowly to violate anything; the warmest ones collapse at every pressure.
    assert result.feasible[0].all() and not result.feasible[-1].any()
    assert 0.2 < result.metadata["feasible_fraction"] < 0.6


def test_meltback_switches_with_a_low_melting_limit(monkeypatch):
    result, masks = scan_with_masks(monkeypatch, LyophilizationInput(meltback_temperature=-25.0),
                                    (-40.0, 0.0, 5.0), (5.0, 30.0, 5.0))
    assert switches(masks["meltback"])
    assert masks["meltback"][0].all() and not masks["meltback"][-1].all()  # warm shelves melt the bottom


def test_robust_scan_of_the_model():
    kwargs = dict(n_mc=4, T_shelf_range=(-30.0, -20.0, 5.0), P_range=(5.0, 25.0, 10.0), seed=2)
    dists = {"h_shelf": Uniform(20.0, 60.0), "dried_layer_pore_radius": Uniform(1e-5, 4e-5)}
    result = q.robust_quendal(LyophilizationInput(), dists, **kwargs)
    assert result.feasible_probability.shape == (3, 3)
    assert set(np.unique(result.feasible_probability * 4)) <= {0.0, 1.0, 2.0, 3.0, 4.0}
    np.testing.assert_array_equal(q.robust_quendal(LyophilizationInput(), dists, **kwargs).feasible_probability,
                                  result.feasible_probability)
    # Safe at -30 °C and 15 Pa whatever the samples; choked at 5 Pa, collapsed at -20 °C and 25 Pa.
    assert result.feasible_probability[0, 1] == 1.0
    assert result.feasible_probability[0, 0] == result.feasible_probability[-1, -1] == 0.0
