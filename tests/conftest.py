import signal
import sys
from pathlib import Path

# A suite started with SIGINT ignored (under nohup, or as a background job of a
# script) still tests Ctrl-C: Python installs its KeyboardInterrupt handler
# only where SIGINT was not ignored at start-up.
if signal.getsignal(signal.SIGINT) is signal.SIG_IGN:
    signal.signal(signal.SIGINT, signal.default_int_handler)

# make the shared test helpers importable as ``fakes`` from every test folder
_TESTS = str(Path(__file__).resolve().parent)
if _TESTS not in sys.path:
    sys.path.insert(0, _TESTS)
