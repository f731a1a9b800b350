"""Run the building calculations on the plain-Python reference services.

``SWAPS`` lists each place where a compiled module finds a service at call
time, as (module, attribute, reference module, reference attribute).
``reference_services()`` puts the references there for the duration of a
``with`` block, so the calculations run as they did before the services were
compiled (the benchmark times them; the figures test compares with them).
"""

from __future__ import annotations

import contextlib
import importlib

_LOADS = "pelorand.suites.thermal.building_hvac.loads"

SWAPS = [
    # loads builds its envelope model and constructions from its own names
    (_LOADS, "EnvelopeModel", "reference.building_envelope", "EnvelopeModel"),
    (_LOADS, "Construction", "reference.building_envelope", "Construction"),
    (_LOADS, "Layer", "reference.building_envelope", "Layer"),
    # pentraw's DOAS schedule: imported from the envelope module at each run
    ("pelorand.core.building_envelope", "EnvelopeModel", "reference.building_envelope", "EnvelopeModel"),
    ("pelorand.suites.thermal.building_hvac.energy", "HVACSystemModel", "reference.hvac_system", "HVACSystemModel"),
    ("pelorand.suites.thermal.heatpump.annual", "HVACSystemModel", "reference.hvac_system", "HVACSystemModel"),
]


@contextlib.contextmanager
def reference_services():
    saved = []
    try:
        for module, name, ref_module, ref_name in SWAPS:
            target = importlib.import_module(module)
            replacement = getattr(importlib.import_module(ref_module), ref_name)
            saved.append((target, name, getattr(target, name)))
            setattr(target, name, replacement)
        yield
    finally:
        for target, name, value in reversed(saved):
            setattr(target, name, value)
