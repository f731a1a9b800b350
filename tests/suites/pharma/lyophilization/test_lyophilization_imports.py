"""Importing a freeze-drying module fails as a Python import would when an outside module it needs is missing."""
import ast

import pytest

from fakes import run_python

_PROBE = """
import sys, types
for blocked in {blocked!r}:
    sys.modules[blocked] = None
for emptied in {emptied!r}:
    sys.modules[emptied] = types.ModuleType(emptied)
results = []
for name in {modules!r}:
    try:
        __import__("pelorand.suites.pharma.lyophilization." + name)
    except BaseException as exc:
        results.append((name, type(exc).__name__, str(exc)))
    else:
        results.append((name, "no error", ""))
print(repr(results))
"""


@pytest.mark.parametrize("blocked, emptied, modules, expected", [
    (["pelorand.config.pharma_schemas", "pelorand.core.porous_media"], [],
     ["freezing", "crystallization", "resistance", "reference", "yelm", "marsiblo", "sensors"],
     {"freezing": ("ModuleNotFoundError", "pharma_schemas halted"),
      "crystallization": ("ModuleNotFoundError", "pharma_schemas halted"),
      "resistance": ("ModuleNotFoundError", "porous_media halted"),
      "reference": ("no error", ""),
      "yelm": ("ModuleNotFoundError", "pharma_schemas halted"),
      "marsiblo": ("ModuleNotFoundError", "pharma_schemas halted"),
      "sensors": ("ModuleNotFoundError", "pharma_schemas halted")}),
    (["pelorand.suites.pharma.lyophilization.freezing"], ["pelorand.core.phase_equilibrium"],
     ["structure", "resistance", "marsiblo"],
     {"structure": ("ModuleNotFoundError", "freezing halted"),
      "resistance": ("ImportError", "cannot import name 'PhaseEquilibrium'"),
      "marsiblo": ("ImportError", "cannot import name 'PhaseEquilibrium'")}),
])
def test_missing_outside_module_fails_the_import(blocked, emptied, modules, expected):
    proc = run_python(_PROBE.format(blocked=blocked, emptied=emptied, modules=modules))
    assert proc.returncode == 0, proc.stderr
    for name, kind, message in ast.literal_eval(proc.stdout.strip().splitlines()[-1]):
        assert kind == expected[name][0] and expected[name][1] in message, (name, kind, message)
