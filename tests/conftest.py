import sys
from pathlib import Path

# make the shared test helpers importable as ``fakes`` from every test folder
_TESTS = str(Path(__file__).resolve().parent)
if _TESTS not in sys.path:
    sys.path.insert(0, _TESTS)
