"""Shared fakes for tests of the building and energy modules.

Import as ``from fakes import ...``: ``tests/conftest.py`` puts ``tests/`` on
``sys.path`` (test folders have no ``__init__.py``).

* weather: :func:`make_weather` (weather from arrays, any length, no "lat"
  unless given), :func:`constant_weather`, :func:`tied_days_weather`,
  :class:`LoadCitySpy` (a ``load_city`` replacement that records its calls);
* loaders: :func:`fake_loader_module` (a module object to put in
  ``sys.modules["pelorand.data.thermal_data_loader"]``, with keys removed or
  overridden and calls recorded), :func:`install_fake_loader`, and
  :func:`run_python` (run code in a fresh interpreter, for import-time failures);
* envelope: :class:`FakeEnvelope` (scripted ``internal_loads``; the real
  conduction step);
* spies: :class:`Spy` (records calls, returns a value or delegates);
* schedules (import from ``fakes.schedules``): :func:`user_schedules`
  (templates of the user's own in the compiled and the reference tables,
  both restored afterwards) and the :data:`LAB` template;
* buildings: :func:`typical_office` (a ``BuildingHVACInput`` with overrides),
  :func:`bare_building` (no walls, windows or bridges);
* oracle (import from ``fakes.oracle``): a compiled service against its
  plain-Python version in ``tests/reference`` (:func:`assert_same_outcome`,
  :func:`same_bits`), and :func:`reference_services` (solar and
  psychrometrics), :func:`reference_envelope_and_plant` and
  :func:`all_reference_services`, which swap today's services in where the
  compiled callers look them up, and :func:`reference_envelope_solved_exactly`
  (the plain-Python envelope step with its linear system solved in exact
  arithmetic);
* interpreter (import from ``fakes.interpreter``): :func:`message_of` (the
  running Python's message for a failing operation, which changes between
  versions) and :data:`FLOAT_DIVISION_BY_ZERO`;
* arrays (import from ``fakes.arrays``): :func:`lying` (an array whose
  ``dtype``, ``shape`` or ``ndim`` attributes misreport it) and
  :func:`retype_in_place` (what Python code run mid-call may do to an array).
"""

from fakes.buildings import bare_building, typical_office
from fakes.envelope import FakeEnvelope
from fakes.loaders import fake_loader_module, import_failure, install_fake_loader, run_python
from fakes.spies import Spy
from fakes.weather import LoadCitySpy, constant_weather, make_weather, tied_days_weather

__all__ = [
    "FakeEnvelope",
    "LoadCitySpy",
    "Spy",
    "bare_building",
    "constant_weather",
    "fake_loader_module",
    "install_fake_loader",
    "make_weather",
    "import_failure",
    "run_python",
    "tied_days_weather",
    "typical_office",
]
