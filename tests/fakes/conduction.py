"""Reference solutions and small helpers for the conduction-solver tests."""
import numpy as np


def slab_dirichlet(x, t, L, alpha, T_init, T_surf, terms=200):
    """Plate of half-thickness L, uniform T_init, surfaces held at T_surf from t = 0
    (Fourier series, mid-plane x = 0)."""
    x = np.asarray(x, dtype=float)
    theta = np.zeros_like(x)
    for n in range(terms):
        lam = (2 * n + 1) * np.pi / (2 * L)
        theta += 4 * (-1) ** n / ((2 * n + 1) * np.pi) * np.cos(lam * x) * np.exp(-lam**2 * alpha * t)
    return T_surf + (T_init - T_surf) * theta


class Recorder:
    """Callback that keeps the times and the very arrays it was given."""

    def __init__(self):
        self.times, self.arrays = [], []

    def __call__(self, t, T):
        self.times.append(t)
        self.arrays.append(T)
