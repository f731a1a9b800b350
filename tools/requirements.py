"""Print every requirement of pyproject.toml (build, runtime, test, developer
build tools), one per line; with an argument, the tool group of that name in
[tool.pelorand] only (`clang-tools`).

The Makefile installs these into the development environment so pyproject.toml
stays the one place that lists the project's dependencies.
"""
import pathlib
import sys

try:
    import tomllib
except ModuleNotFoundError:  # Python < 3.11 has no tomllib; we require 3.11+
    sys.exit("Python 3.11 or newer is required")

root = pathlib.Path(__file__).resolve().parent.parent
data = tomllib.loads((root / "pyproject.toml").read_text(encoding="utf-8"))
tools = data.get("tool", {}).get("pelorand", {})
if len(sys.argv) > 1:
    print("\n".join(tools[sys.argv[1]]))
    sys.exit(0)
reqs = list(data["build-system"]["requires"])
reqs += data["project"]["dependencies"]
for extra in data["project"].get("optional-dependencies", {}).values():
    reqs += extra
reqs += tools.get("dev-tools", [])
print("\n".join(dict.fromkeys(reqs)))
