"""Fake packaged-table loaders and a fresh-interpreter runner for import-time tests."""

from __future__ import annotations

import os
import subprocess
import sys
import types
from pathlib import Path
from typing import Mapping, Optional, Sequence

import pelorand
from pelorand.data import thermal_data_loader as _real

LOADER_MODULE = "pelorand.data.thermal_data_loader"
_TESTS = Path(__file__).resolve().parents[1]
# The tree this interpreter imports pelorand from (src/, or the sanitizer
# build's staged copy), so subprocesses load the same compiled modules.
_SRC = Path(pelorand.__file__).resolve().parents[1]


def fake_loader_module(
    missing: Optional[Mapping[str, Sequence[str]]] = None,
    overrides: Optional[Mapping[str, Mapping[str, object]]] = None,
    tables: Optional[Mapping[str, Mapping[str, object]]] = None,
    unavailable: Sequence[str] = (),
) -> types.ModuleType:
    """A module object standing in for the table loader.

    Tables are the packaged ones, or ``tables[name]`` when given; ``missing``
    removes keys, ``overrides`` sets values, ``unavailable`` tables raise
    ``ThermalDataError``.  Every call is recorded in the module's ``calls``.
    """
    module = types.ModuleType(LOADER_MODULE)
    module.ThermalDataError = _real.ThermalDataError
    module.calls = []

    def load_key_values(name):
        module.calls.append(("load_key_values", name))
        if name in unavailable:
            raise _real.ThermalDataError(f"unknown thermal data table {name!r}")
        values = dict(tables[name]) if tables and name in tables else _real.load_key_values(name)
        for key in (missing or {}).get(name, ()):
            values.pop(key, None)
        values.update((overrides or {}).get(name, {}))
        return values

    def load_thermal_table(name):
        module.calls.append(("load_thermal_table", name))
        if name in unavailable:
            raise _real.ThermalDataError(f"unknown thermal data table {name!r}")
        return [dict(row) for row in tables[name]] if tables and name in tables else _real.load_thermal_table(name)

    module.load_key_values = load_key_values
    module.load_thermal_table = load_thermal_table
    return module


def install_fake_loader(**kwargs) -> types.ModuleType:
    """Put a :func:`fake_loader_module` into ``sys.modules`` (use in a fresh interpreter) and return it."""
    module = fake_loader_module(**kwargs)
    sys.modules[LOADER_MODULE] = module
    return module


def run_python(code: str, timeout: float = 60.0) -> subprocess.CompletedProcess:
    """Run ``code`` in a fresh interpreter with this pelorand and ``tests/`` importable.

    Example: ``run_python("from fakes import install_fake_loader\\n"
    "install_fake_loader(missing={'hvac_design_conditions': ['ground_temperature_c']})\\n"
    "import pelorand.suites.thermal.building_hvac.loads")`` and check
    ``returncode`` and ``stderr``.
    """
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([str(_SRC), str(_TESTS), env.get("PYTHONPATH", "")]).rstrip(os.pathsep)
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=timeout)


def import_failure(module: str, **loader_kwargs) -> tuple[str, tuple]:
    """Import ``module`` in a fresh interpreter with a fake table loader made
    from ``loader_kwargs`` (see :func:`fake_loader_module`); return the type
    name and the args of the exception the import statement raised."""
    proc = run_python(
        "from fakes import install_fake_loader\n"
        f"install_fake_loader(**{loader_kwargs!r})\n"
        "try:\n"
        f"    import {module}\n"
        "except BaseException as exc:\n"
        "    print(repr((type(exc).__name__, exc.args)))\n"
        "else:\n"
        "    print(repr(('no error', ())))\n"
    )
    assert proc.returncode == 0, proc.stderr
    import ast

    return ast.literal_eval(proc.stdout.strip().splitlines()[-1])
