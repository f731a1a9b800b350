"""The life of a compiled module: an import after `del sys.modules[name]` initialises it afresh and
releases what the import before it kept (classes it made, objects it looked up, handlers it put on
the process's loggers), so memory stays flat however often a module is imported again."""
import importlib.machinery
import json
import subprocess
import sys

from test_object_protocol import PACKAGE


def extension_modules():
    """Import paths of every extension module of the package, private ones included."""
    return sorted(
        path.relative_to(PACKAGE.parent).with_name(path.name.split(".")[0]).as_posix().replace("/", ".")
        for path in PACKAGE.rglob("*")
        if path.name.endswith(tuple(importlib.machinery.EXTENSION_SUFFIXES))
    )


REIMPORTS = """
import gc, importlib, json, logging, sys
import numpy as np

names = {names!r}
for name in names:
    importlib.import_module(name)


def import_again(name, times):
    for _ in range(times):
        del sys.modules[name]
        importlib.import_module(name)


def measure():
    gc.collect()
    return {{"objects": len(gc.get_objects()), "memory blocks": sys.getallocatedblocks(),
            "logging handlers": sum(len(getattr(logger, "handlers", ())) for logger in
                                    list(logging.Logger.manager.loggerDict.values()) + [logging.root]),
            "references to numpy.ndarray": sys.getrefcount(np.ndarray),
            "references to numpy.float64": sys.getrefcount(np.float64)}}


grown = {{}}
for name in names:
    import_again(name, {early})  # caches and free lists fill up here
    early = measure()
    import_again(name, {later})
    late = measure()
    grown[name] = {{key: late[key] - early[key] for key in early}}
print(json.dumps(grown))
"""


def test_importing_every_module_again_and_again_keeps_memory_flat():
    later = 20
    names = extension_modules()
    assert "pelorand.core.ostivar" in names and "pelorand.core._envelope" in names
    script = REIMPORTS.format(names=names, early=5, later=later)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr[-3000:]
    grown = json.loads(done.stdout)
    assert sorted(grown) == names
    # Nothing kept per import: not one object, handler or reference, and far less memory than a small
    # class (free lists and caches still settle while this runs).
    limits = {"objects": later, "memory blocks": 25 * later, "logging handlers": 1,
              "references to numpy.ndarray": 1, "references to numpy.float64": 1}
    kept = {name: growth for name, growth in grown.items() if any(growth[k] >= limits[k] for k in limits)}
    assert not kept, kept
