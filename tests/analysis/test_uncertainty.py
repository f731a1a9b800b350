"""Distributions with a vectorised inverse CDF for Monte-Carlo sampling."""
import numpy as np
import pytest
from scipy import stats

from pelorand.analysis.uncertainty import Distribution, Normal, Triangular, Uniform

Q = np.array([0.0, 0.01, 0.25, 0.5, 0.8, 0.999])


@pytest.mark.parametrize("dist, reference", [
    (Uniform(10.0, 30.0), stats.uniform(loc=10.0, scale=20.0)),
    (Normal(-32.0, 1.5), stats.norm(loc=-32.0, scale=1.5)),
    (Triangular(1e-5, 2e-5, 4e-5), stats.triang(c=1 / 3, loc=1e-5, scale=3e-5)),
    (Triangular(0.0, 0.0, 1.0), stats.triang(c=0.0, loc=0.0, scale=1.0)),
])
def test_ppf_matches_scipy(dist, reference):
    assert isinstance(dist, Distribution)
    np.testing.assert_allclose(dist.ppf(Q), reference.ppf(Q), rtol=1e-12, atol=1e-18)
    assert type(dist.ppf(0.3)) is float
    u = np.random.default_rng(3).random((4, 5, 6))
    assert dist.ppf(u).shape == (4, 5, 6)  # any shape, element-wise


def test_sampling_is_seeded_inverse_transform():
    d = Normal(20.0, 2.0)
    np.testing.assert_array_equal(d.sample(5, seed=4), d.ppf(np.random.default_rng(4).random(5)))


@pytest.mark.parametrize("make, message", [
    (lambda: Uniform(1.0, 1.0), "Uniform requires high > low"),
    (lambda: Normal(0.0, 0.0), "Normal requires std > 0"),
    (lambda: Normal(float("nan"), 1.0), "mean must be finite"),
    (lambda: Triangular(0.0, 2.0, 1.0), "Triangular requires low <= mode <= high"),
    (lambda: Uniform(0.0, 1.0).ppf([0.5, 1.5]), "Probabilities must be in [0, 1]; got 1.5."),
    (lambda: Uniform(0.0, 1.0).ppf(float("nan")), "Probabilities must be in [0, 1]; got nan."),
])
def test_errors(make, message):
    with pytest.raises(ValueError) as err:
        make()
    assert str(err.value).startswith(message)
