"""Uniform conduction grid stand-in."""
import numpy as np
import pytest
import scipy.sparse as sp

from pelorand.core.geometry import Geometry


@pytest.mark.parametrize("shape, n", [("slab", 0), ("cylinder", 1), ("sphere", 2)])
def test_members_and_laplacian(shape, n):
    g = Geometry(shape, 0.1, 11)
    assert (g.n, g.L, g.n_nodes) == (n, 0.1, 11)
    dr = g.node_spacing()
    assert dr == pytest.approx(0.01)
    r = g.radial_grid()
    assert r[0] == 0.0 and r[-1] == 0.1 and len(r) == 11
    A = g.laplacian_matrix()
    assert sp.isspmatrix_csr(A) and A.shape == (11, 11)
    assert np.allclose(A @ np.ones(11), 0.0, atol=1e-9)
    # centre row: 2(n+1)(T1 - T0)/dr²
    assert A[0, 0] == pytest.approx(-2 * (n + 1) / dr**2) and A[0, 1] == pytest.approx(2 * (n + 1) / dr**2)
    # T = r²: (1/rⁿ) d/dr(rⁿ · 2r) = 2(n+1); the flux form adds n(n-1)/4·(Δr/r)²
    expected = 2 * (n + 1) + n * (n - 1) / 4 * (dr / r[1:-1]) ** 2
    assert np.allclose((A @ r**2)[1:-1], expected, rtol=1e-9)
    # the control volumes make the interior fluxes telescope
    v = g.control_volumes()
    T = np.random.default_rng(1).random(11)
    inner = v[:-1] @ (A @ T)[:-1]
    face = ((g.L - dr / 2) ** n) * (T[-1] - T[-2]) / dr
    assert inner == pytest.approx(face, rel=1e-10)


@pytest.mark.parametrize(
    "args, message",
    [
        (("cube", 0.1, 11), "shape must be one of ['cylinder', 'slab', 'sphere'], got 'cube'"),
        (("slab", 0.0, 11), "size L must be a finite number > 0 (m), got 0.0"),
        (("slab", float("nan"), 11), "size L must be a finite number > 0 (m), got nan"),
        (("slab", 0.1, 1), "n_nodes must be an integer >= 2, got 1"),
        (("slab", 0.1, 5.0), "n_nodes must be an integer >= 2, got 5.0"),
    ],
)
def test_invalid_grids(args, message):
    with pytest.raises(ValueError) as err:
        Geometry(*args)
    assert str(err.value) == message


def test_two_node_grid():
    A = Geometry("sphere", 1.0, 2).laplacian_matrix().toarray()
    assert np.allclose(A.sum(axis=1), 0.0) and A[0, 1] == 6.0
