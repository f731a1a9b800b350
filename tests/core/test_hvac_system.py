import copy
import math
import pickle
import re
from decimal import Decimal
from fractions import Fraction

import numpy as np
import pytest

import reference.hvac_system as reference
from fakes.oracle import assert_same_outcome
from pelorand.core.hvac_system import CHANGEOVER_C, SYSTEM_TYPES, HVACSystemModel
from pelorand.core.weather_data import CITIES, load_city


@pytest.mark.parametrize(
    "kwargs, match",
    [
        ({"system_type": "VAV", "rated_cop": 3.0}, "unknown system_type 'VAV'; supported: vav, cav"),
        ({"system_type": None, "rated_cop": 3.0}, "unknown system_type None"),
        ({"system_type": "vav", "rated_cop": 0.0}, "rated_cop must be a finite value > 0, got 0.0"),
        ({"system_type": "vav", "rated_cop": -2}, "rated_cop .* got -2.0"),
        ({"system_type": "vav", "rated_cop": float("nan")}, "rated_cop .* got nan"),
        ({"system_type": "vav", "rated_cop": float("inf")}, "rated_cop .* got inf"),
        ({"system_type": "vav", "rated_cop": 3.0, "temp_correction_k": float("nan")}, "temp_correction_k must be finite"),
        ({"system_type": "split", "rated_cop": 3.0, "cycling_loss_coefficient": 1.0}, r"cycling_loss_coefficient must lie in \[0, 1\)"),
    ],
)
def test_construction_rejects_what_cannot_describe_a_plant(kwargs, match):
    with pytest.raises(ValueError, match=match):
        HVACSystemModel(**kwargs)


def test_rated_cop_at_the_rating_points_and_full_load():
    for system_type in SYSTEM_TYPES:
        model = HVACSystemModel(system_type=system_type, rated_cop=3.5, temp_correction_k=0.0)
        assert model.system_efficiency(1.0, 35.0) == pytest.approx(3.5, rel=1e-12)  # cooling rating
        assert model.system_efficiency(1.0, 7.0) == pytest.approx(3.5, rel=1e-12)  # heating rating


def test_efficiency_follows_the_temperature_lift():
    model = HVACSystemModel("vav", 3.0)
    cooling = [model.system_efficiency(1.0, t) for t in (20.0, 25.0, 30.0, 35.0, 40.0, 46.0)]
    heating = [model.system_efficiency(1.0, t) for t in (-35.0, -20.0, -5.0, 0.0, 7.0, 15.0)]
    assert cooling == sorted(cooling, reverse=True) and len(set(cooling)) == len(cooling)
    assert heating == sorted(heating) and len(set(heating)) == len(heating)
    # A warmer source helps a heating machine as a warmer outdoor day would.
    shifted = HVACSystemModel("vav", 3.0, temp_correction_k=5.0)
    assert shifted.system_efficiency(1.0, -10.0) == pytest.approx(model.system_efficiency(1.0, -5.0), rel=1e-12)


def test_part_load_cycling_and_modulation():
    fixed = HVACSystemModel("split", 3.0)
    assert fixed.system_efficiency(0.4, 30.0) / fixed.system_efficiency(1.0, 30.0) == pytest.approx(1 - 0.25 * 0.6)
    variable = HVACSystemModel("vav", 3.0)
    full = variable.system_efficiency(1.0, 30.0)
    assert variable.system_efficiency(0.5, 30.0) == full  # modulating, no cycling loss
    assert variable.system_efficiency(0.15, 30.0) / full == pytest.approx(1 - 0.25 * 0.5)  # cycles below 0.3
    assert variable.system_efficiency(1.2, 30.0) == full  # overload hour at full capacity
    hp = HVACSystemModel(system_type="heat_pump", rated_cop=3.0, cycling_loss_coefficient=0.1)
    assert hp.system_efficiency(0.5, 0.0) / hp.system_efficiency(1.0, 0.0) == pytest.approx(0.95)


@pytest.mark.parametrize("args", [(float("nan"), 10.0), (-0.1, 10.0), (0.5, float("nan")), (0.5, float("inf"))])
def test_non_finite_or_negative_operating_points_are_rejected(args):
    with pytest.raises(ValueError, match="fraction|t_out"):
        HVACSystemModel("vav", 3.0).system_efficiency(*args)


@pytest.mark.parametrize("city", list(CITIES))
def test_finite_positive_over_the_shipped_weather(city):
    t = load_city(city, climate_scenario="ssp585_2050").temperature_series()
    temperatures = [t.min(), t.max(), CHANGEOVER_C, np.nextafter(CHANGEOVER_C, -np.inf)]
    for system_type in SYSTEM_TYPES:
        model = HVACSystemModel(system_type, 0.5)
        for fraction in (1e-9, 0.05, 0.3, 1.0, 1.2):
            for temperature in temperatures:
                cop = model.system_efficiency(fraction, float(temperature))
                assert math.isfinite(cop) and cop > 0.0


def test_part_load_factor_is_the_share_of_full_load_power():
    hp = HVACSystemModel(system_type="heat_pump", rated_cop=3.5, cycling_loss_coefficient=0.25)
    assert hp.part_load_factor(1.0) == 1.0 and hp.part_load_factor(0.0) == 0.0
    for plr in (0.25, 0.5, 0.75):
        plf = hp.part_load_factor(plr)
        assert plf == pytest.approx(plr / (1.0 - 0.25 * (1.0 - plr)), rel=1e-15)
        # covering the load at the cycling-degraded COP of the system model
        assert plr / plf == pytest.approx(hp._cycling_factor(plr), rel=1e-15)
    assert HVACSystemModel("heat_pump", 3.5, cycling_loss_coefficient=0.0).part_load_factor(0.3) == 0.3
    for bad in (-0.1, 1.1, float("nan")):
        with pytest.raises(ValueError, match="plr"):
            hp.part_load_factor(bad)


# ------------------------------------------------ against the plain-Python model

def _pair(*args, **kwargs):
    return HVACSystemModel(*args, **kwargs), reference.HVACSystemModel(*args, **kwargs)


@pytest.mark.parametrize("city", list(CITIES))
def test_bit_identical_to_the_plain_python_model_over_the_weather_year(city):
    t = load_city(city).temperature_series()[::5]
    fractions = [0.0, 1e-9, 0.07, 0.2, 0.3, 0.55, 1.0, 1.2, 2.5]
    for system_type in SYSTEM_TYPES:
        for correction, cd in ((0.0, None), (4.5, 0.17)):
            ours, theirs = _pair(system_type, 3.2, temp_correction_k=correction, cycling_loss_coefficient=cd)
            for model in (ours, theirs):
                model.values = [model.system_efficiency(fractions[h % 9], t_h) for h, t_h in enumerate(t)]
                model.values += [model.temperature_factor(t_h) for t_h in t[::10]]
                model.values += [model.part_load_factor(p) for p in (0.0, 0.25, 0.5, 0.75, 1.0)]
            assert ours.values == theirs.values
            assert repr(ours) == repr(theirs)


@pytest.mark.parametrize("call", [
    lambda cls: cls("VAV", 3.0),
    lambda cls: cls(None, 3.0),
    lambda cls: cls("vav", "abc"),
    lambda cls: cls("vav", None),
    lambda cls: cls("vav", 0),
    lambda cls: cls("vav", 3.0, temp_correction_k=float("inf")),
    lambda cls: cls("vav", 3.0, cycling_loss_coefficient=-0.1),
    lambda cls: cls("vav", 3.0, cycling_loss_coefficient="x"),
    lambda cls: cls("vav", 3.0).system_efficiency(float("nan"), float("nan")),
    lambda cls: cls("vav", 3.0).system_efficiency(-1.0, 10.0),
    lambda cls: cls("vav", 3.0).system_efficiency("0.5", None),
    lambda cls: cls("vav", 3.0).system_efficiency(None, 10.0),
    lambda cls: cls("vav", 3.0).temperature_factor("warm"),
    lambda cls: cls("vav", 3.0).part_load_factor(1.5),
    lambda cls: cls("vav", 3.0).part_load_factor(float("inf")),
])
def test_errors_as_the_plain_python_model(call):
    with pytest.raises(Exception) as theirs:
        call(reference.HVACSystemModel)
    with pytest.raises(type(theirs.value), match=f"^{re.escape(str(theirs.value))}$"):
        call(HVACSystemModel)


def test_arguments_convert_as_python_converts_them():
    ours, theirs = _pair("split", "3.5", np.float64(2.0), 0)
    assert ours.__dict__ == theirs.__dict__
    assert ours.system_efficiency(np.float32(0.4), "12.5") == theirs.system_efficiency(np.float32(0.4), "12.5")


def test_subclasses_and_changed_attributes_are_honoured():
    def sheltered(base):
        class Sheltered(base):
            def temperature_factor(self, t_out):
                return 0.5 * base.temperature_factor(self, t_out)
        return Sheltered

    ours, theirs = sheltered(HVACSystemModel)("fcu", 4.0), sheltered(reference.HVACSystemModel)("fcu", 4.0)
    for model in (ours, theirs):
        model.min_capacity_ratio = None  # now cycles at every part load
        model.rated_cop = 2.5
    assert ours.system_efficiency(0.4, -3.0) == theirs.system_efficiency(0.4, -3.0)
    assert ours.system_efficiency(0.4, -3.0) == pytest.approx(2.5 * ours.temperature_factor(-3.0) * (1 - 0.25 * 0.6))


# ------------------------------------------- the module's constants


@pytest.mark.parametrize("name, value", [
    ("MIN_LIFT_K", 40.0), ("MIN_LIFT_K", 40), ("MIN_LIFT_K", np.float32(40.0)), ("MIN_LIFT_K", "40"),
    ("CHANGEOVER_C", 5.0), ("CHANGEOVER_C", 25), ("CHANGEOVER_C", None),
])
@pytest.mark.parametrize("t_out", [-10.0, 10.0, 30.0])
def test_the_modules_constants_are_read_at_each_call(monkeypatch, name, value, t_out):
    import pelorand.core.hvac_system as ours

    monkeypatch.setattr(ours, name, value)
    monkeypatch.setattr(reference, name, value)
    for call in (lambda m: m.temperature_factor(t_out), lambda m: m.system_efficiency(0.5, t_out)):
        assert_same_outcome(lambda: call(HVACSystemModel("split", 3.2)), lambda: call(reference.HVACSystemModel("split", 3.2)))


# ------------------------------------- attributes set after construction

_RESTORES = {
    "as set": lambda model: model,
    "copy": copy.copy,
    "deepcopy": copy.deepcopy,
    "pickle": lambda model: pickle.loads(pickle.dumps(model)),
}


# (attribute, value set on a model after construction, call): values the
# constructor refuses (or never produces) still combine as Python combines them.
@pytest.mark.parametrize("attribute, value, call", [
    # part_load_factor divides by 1 - Cd (1 - plr)
    ("cycling_loss_coefficient", 1.0, lambda m: m.part_load_factor(0.0)),
    ("cycling_loss_coefficient", 1.0, lambda m: m.part_load_factor(0.5)),
    ("cycling_loss_coefficient", 2.0, lambda m: m.part_load_factor(0.5)),
    ("cycling_loss_coefficient", 2.0, lambda m: m.part_load_factor(0.25)),
    ("cycling_loss_coefficient", 4.0, lambda m: m.part_load_factor(0.75)),
    ("cycling_loss_coefficient", 1, lambda m: m.part_load_factor(0.0)),
    ("cycling_loss_coefficient", True, lambda m: m.part_load_factor(0.0)),
    ("cycling_loss_coefficient", Fraction(1), lambda m: m.part_load_factor(0.0)),
    ("cycling_loss_coefficient", np.float64(1.0), lambda m: m.part_load_factor(0.0)),
    ("cycling_loss_coefficient", np.float64(0.25), lambda m: m.part_load_factor(0.5)),
    ("cycling_loss_coefficient", float("inf"), lambda m: m.part_load_factor(1.0)),
    ("cycling_loss_coefficient", float("inf"), lambda m: m.part_load_factor(0.5)),
    ("cycling_loss_coefficient", float("nan"), lambda m: m.part_load_factor(0.5)),
    ("cycling_loss_coefficient", 10**400, lambda m: m.part_load_factor(0.5)),
    ("cycling_loss_coefficient", "0.25", lambda m: m.part_load_factor(0.5)),
    ("cycling_loss_coefficient", None, lambda m: m.part_load_factor(0.5)),
    ("cycling_loss_coefficient", Decimal("0.25"), lambda m: m.part_load_factor(0.5)),
    # the cycling factor and the efficiency built on it
    ("cycling_loss_coefficient", 1.0, lambda m: m.system_efficiency(0.0, 20.0)),
    ("cycling_loss_coefficient", 1.5, lambda m: m._cycling_factor(0.2)),
    ("cycling_loss_coefficient", "0.25", lambda m: m.system_efficiency(0.5, 20.0)),
    ("cycling_loss_coefficient", np.float64(0.5), lambda m: m.system_efficiency(0.5, 20.0)),
    ("min_capacity_ratio", 0.0, lambda m: m._cycling_factor(0.0)),
    ("min_capacity_ratio", float("nan"), lambda m: m._cycling_factor(0.1)),
    ("min_capacity_ratio", 0, lambda m: m._cycling_factor(0.0)),
    ("min_capacity_ratio", -(10**400), lambda m: m._cycling_factor(0.5)),
    ("min_capacity_ratio", 10**400, lambda m: m._cycling_factor(0.5)),
    ("min_capacity_ratio", "0.3", lambda m: m._cycling_factor(0.5)),
    ("min_capacity_ratio", Fraction(1, 3), lambda m: m.system_efficiency(0.2, 30.0)),
    ("min_capacity_ratio", np.float64(0.4), lambda m: m.system_efficiency(0.2, 30.0)),
    # the temperature factor
    ("temp_correction_k", float("inf"), lambda m: m.temperature_factor(25.0)),
    ("temp_correction_k", float("-inf"), lambda m: m.temperature_factor(0.0)),
    ("temp_correction_k", float("nan"), lambda m: m.system_efficiency(0.5, 0.0)),
    ("temp_correction_k", 3, lambda m: m.temperature_factor(-5.0)),
    ("temp_correction_k", np.float64(2.5), lambda m: m.temperature_factor(-5.0)),
    ("temp_correction_k", 10**400, lambda m: m.temperature_factor(-5.0)),
    ("temp_correction_k", "2", lambda m: m.system_efficiency(0.5, 10.0)),
    ("temp_correction_k", None, lambda m: m.temperature_factor(30.0)),
    # the rated COP multiplies what the factors give, after they are computed
    ("rated_cop", "3.0", lambda m: m.system_efficiency(0.5, float("nan"))),
    ("rated_cop", "3.0", lambda m: m.system_efficiency(0.5, 10.0)),
    ("rated_cop", 3, lambda m: m.system_efficiency(0.5, 10.0)),
    ("rated_cop", np.float64(3.0), lambda m: m.system_efficiency(0.5, 10.0)),
    ("rated_cop", None, lambda m: m.system_efficiency(-1.0, 10.0)),
])
@pytest.mark.parametrize("restore", list(_RESTORES))
@pytest.mark.filterwarnings("ignore:invalid value encountered:RuntimeWarning")  # NumPy's 0/0, on both sides
def test_attributes_set_after_construction_as_the_plain_python_model(attribute, value, call, restore):
    def prepared(cls):
        model = cls("split", 3.2)
        setattr(model, attribute, value)
        return _RESTORES[restore](model)

    assert_same_outcome(lambda: call(prepared(HVACSystemModel)), lambda: call(prepared(reference.HVACSystemModel)))
