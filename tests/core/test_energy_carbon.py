import pytest

from pelorand.core.energy_carbon import carbon_cost_summary


def test_carbon_and_two_part_tariff():
    s = carbon_cost_summary(10000.0, 20.0)
    assert s["annual_carbon_tonne"]["total_tonne"] == pytest.approx(10000.0 * 0.5306 / 1000.0)
    assert s["annual_energy_cost_yuan"] == pytest.approx(8000.0)
    assert s["annual_demand_cost_yuan"] == pytest.approx(20.0 * 48.0 * 12)
    assert s["annual_total_cost_yuan"] == pytest.approx(8000.0 + 11520.0)
    assert carbon_cost_summary(0, 0)["annual_total_cost_yuan"] == 0.0


@pytest.mark.parametrize("args", [(float("nan"), 1.0), (1.0, float("inf")), (-1.0, 1.0), (1.0, -0.5)])
def test_non_finite_or_negative_inputs_are_rejected(args):
    with pytest.raises(ValueError, match="must be a finite value >= 0"):
        carbon_cost_summary(*args)
