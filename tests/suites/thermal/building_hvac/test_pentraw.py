"""VAV and DOAS component energy against hand computations and a Python evaluation."""

import dataclasses
import re

import numpy as np
import pytest

from fakes import FakeEnvelope, LoadCitySpy, constant_weather, typical_office
from fakes.interpreter import FLOAT_DIVISION_BY_ZERO
from pelorand.core import building_envelope, weather_data
from pelorand.data.thermal_data_loader import load_key_values
from pelorand.suites.thermal.building_hvac import pentraw
from pelorand.suites.thermal.building_hvac.pentraw import HVACSystemEnergyModel, SystemComponentEnergy, system_annual_energy

FIELDS = ["topology", "fan_kwh", "pump_kwh", "reheat_delivered_kwh", "thermal_elec_kwh", "total_elec_kwh", "hr_effectiveness"]
TABLE = load_key_values("hvac_design_conditions")


def hourly(cool, heat, peak=None):
    peak = max(cool, default=0.0) if peak is None else peak
    return {"hourly_cooling_load_kw": list(cool), "hourly_heating_load_kw": list(heat), "peak_cooling_load_kw": peak}


def python_vav(loads, table=TABLE):
    """The VAV arithmetic written out in Python."""
    cool = np.asarray(loads["hourly_cooling_load_kw"], dtype=float)
    heat = np.asarray(loads["hourly_heating_load_kw"], dtype=float)
    peak = float(loads["peak_cooling_load_kw"])
    q_supply = max(peak, 1.0) * 1000.0 / (1.206 * 1000.0 * float(table["system_supply_dt_c"]))
    p_fan_full = q_supply * float(table["system_vav_sfp_w_m3s"]) / 1000.0
    fan_min, pump_w = float(table["system_fan_min_ratio"]), float(table["system_pump_w_per_kw"])
    fan = pump = 0.0
    for h in range(len(cool)):
        active = max(heat[h], cool[h])
        plr = min(active / peak, 1.0) if peak > 0 else 0.0
        ratio = fan_min if fan_min > plr else plr
        fan += p_fan_full * ratio ** 3
        pump += active * pump_w / 1000.0
    return float(fan), float(pump), float(heat.sum()), p_fan_full


@pytest.fixture
def table(monkeypatch):
    """Serve the design-conditions table with overrides; returns (set overrides, call log)."""
    calls, overrides = [], {}

    def load_key_values_fake(name):
        calls.append(name)
        return {**load_key_values(name), **overrides}

    monkeypatch.setattr(pentraw, "load_key_values", load_key_values_fake)
    return overrides, calls


def test_record_is_frozen_and_exports_in_field_order():
    record = SystemComponentEnergy("vav", 1.0, 2.0, 3.0, 4.0, 7.0)
    assert record.hr_effectiveness == 0.0 and record == SystemComponentEnergy(*record.to_dict().values())
    assert hash(record) == hash(SystemComponentEnergy("vav", 1.0, 2.0, 3.0, 4.0, 7.0, 0.0))
    assert list(record.to_dict()) == FIELDS and [f.name for f in dataclasses.fields(record)] == FIELDS
    assert repr(record).startswith("SystemComponentEnergy(topology='vav', fan_kwh=1.0")
    with pytest.raises(dataclasses.FrozenInstanceError):
        record.fan_kwh = 0.0
    assert SystemComponentEnergy.__module__ == pentraw.__name__
    assert pentraw.__all__ == ["HVACSystemEnergyModel", "SystemComponentEnergy"]
    assert (pentraw._RHO_CP, pentraw._W_PER_KW) == (1.206, 1000.0)


def test_table_read_at_each_construction(table):
    overrides, calls = table
    model = HVACSystemEnergyModel(typical_office(), hourly([], []), 5)
    assert calls == ["hvac_design_conditions"] and model._thermal_elec == 5.0
    assert (model._supply_dt, model._hr_eff) == (float(TABLE["system_supply_dt_c"]), float(TABLE["system_doas_hr_effectiveness"]))
    overrides["system_fan_min_ratio"] = "0.5"
    assert HVACSystemEnergyModel(typical_office(), hourly([], []), 5)._fan_min == 0.5 and len(calls) == 2
    overrides["system_pump_w_per_kw"] = "lots"
    with pytest.raises(ValueError, match="could not convert"):
        HVACSystemEnergyModel(typical_office(), hourly([], []), 5)


rng = np.random.default_rng(11)


@pytest.mark.parametrize(
    "loads, fan_min",
    [
        (hourly([0.0] * 10, [0.0] * 10, peak=0.0), None),  # no load: fan at the minimum ratio all year
        (hourly([0.2, 0.5, 0.1], [0.0, 0.3, 0.7], peak=0.5), None),  # small peak: sized as 1 kW, ratio against 0.5
        (hourly([10.0, 40.0, 0.0], [55.0, 0.0, 20.0], peak=40.0), None),  # heating above the cooling peak: ratio 1
        (hourly([1.0, 2.0], [0.0, 0.0], peak=-3.0), None),  # negative peak: ratio 0
        (hourly([5.0, 50.0], [0.0, 1.0], peak=50.0), 1.2),  # minimum above 1 runs at the minimum
        (hourly(rng.uniform(0, 90, 8760), rng.uniform(0, 60, 8760) * (rng.random(8760) < 0.4), peak=88.0), None),
    ],
)
def test_vav_matches_the_python_arithmetic(table, loads, fan_min):
    overrides, _ = table
    if fan_min is not None:
        overrides["system_fan_min_ratio"] = fan_min
    record = HVACSystemEnergyModel(typical_office(system_type="vav"), loads, 1234.5).run()
    fan, pump, reheat, _ = python_vav(loads, {**TABLE, **overrides})
    assert (record.fan_kwh, record.pump_kwh, record.reheat_delivered_kwh) == (fan, pump, reheat)
    assert record.total_elec_kwh == fan + pump + 1234.5 and record.thermal_elec_kwh == 1234.5
    assert (record.topology, record.hr_effectiveness) == ("vav", 0.0)


def test_vav_hand_computed_zero_loads():
    n = 24
    record = HVACSystemEnergyModel(typical_office(), hourly([0.0] * n, [0.0] * n, peak=0.0), 0.0).run()
    q_supply = 1.0 * 1000.0 / (1.206 * 1000.0 * float(TABLE["system_supply_dt_c"]))  # sized for 1 kW
    p_fan_full = q_supply * float(TABLE["system_vav_sfp_w_m3s"]) / 1000.0
    assert record.fan_kwh == pytest.approx(n * p_fan_full * float(TABLE["system_fan_min_ratio"]) ** 3, rel=1e-12)
    assert record.pump_kwh == record.reheat_delivered_kwh == 0.0 and record.total_elec_kwh == record.fan_kwh


@pytest.mark.parametrize(
    "building, loads, error, match",
    [
        (typical_office(system_type="VAV"), hourly([1.0], [1.0]), ValueError,
         r"^system_type 'VAV' has no component model; use 'vav' or 'doas'$"),
        (typical_office(), hourly([1.0, 2.0, 3.0], [1.0]), IndexError, "index 1 is out of bounds for axis 0 with size 1"),
        (typical_office(), hourly([1.0, float("nan")], [0.0, 0.0]), ValueError, r"hourly_cooling_load_kw\[1\] must be finite"),
        (typical_office(), hourly([1.0], [1.0], peak=float("inf")), ValueError, "peak_cooling_load_kw must be finite"),
        # a number where a series belongs has no hours to run (read as one hour, it gave a result)
        (typical_office(), {**hourly([], [1.0], peak=1.0), "hourly_cooling_load_kw": 1.0}, TypeError,
         r"len\(\) of unsized object"),
        (typical_office(), {**hourly([1.0], [], peak=1.0), "hourly_heating_load_kw": 1.0}, IndexError,
         "too many indices for array: array is 0-dimensional, but 1 were indexed"),
    ],
)
def test_bad_inputs(building, loads, error, match):
    with pytest.raises(error, match=match):
        HVACSystemEnergyModel(building, loads, 0.0).run()


def test_zero_supply_temperature_difference(table):
    table[0]["system_supply_dt_c"] = 0.0
    with pytest.raises(ZeroDivisionError, match=re.escape(FLOAT_DIVISION_BY_ZERO)):
        HVACSystemEnergyModel(typical_office(), hourly([1.0], [1.0]), 0.0).run()


@pytest.mark.parametrize("unit, flow_m3_h", [("per_person", 30.0 * 0.1 * 1000.0), ("per_area", 30.0 * 1000.0)])
def test_doas_runs_the_fan_in_occupied_hours(monkeypatch, unit, flow_m3_h):
    lighting = [0.0, 5.0, 0.0, 10.0, 2.5, 0.0]

    class Schedule(FakeEnvelope):
        def __init__(self, weather):
            super().__init__(weather, lighting=lambda hour: lighting[hour])
            Schedule.made = self

    spy = LoadCitySpy(constant_weather(hours=24))
    monkeypatch.setattr(building_envelope, "EnvelopeModel", Schedule)
    monkeypatch.setattr(weather_data, "load_city", spy)
    building = typical_office(city="shanghai", climate_scenario="ssp585_2050", system_type="doas",
                              fresh_air_unit=unit, schedule_template="retail")
    cool, heat = [0.0, 10.0, 0.0, 4.0, 0.0, 0.0], [3.0, 0.0, 0.0, 6.0, 0.0, 0.0]
    result = system_annual_energy(building, hourly(cool, heat), "100")
    p_fan_full = flow_m3_h / 3600.0 * float(TABLE["system_doas_sfp_w_m3s"]) / 1000.0
    pump_w = float(TABLE["system_pump_w_per_kw"])
    assert list(result) == FIELDS
    assert result["fan_kwh"] == pytest.approx(3 * p_fan_full, rel=1e-12)  # three hours with lighting > 0
    assert result["pump_kwh"] == pytest.approx((3.0 + 10.0 + 6.0) * pump_w / 1000.0, rel=1e-12)  # every hour
    assert result["reheat_delivered_kwh"] == 0.0 and result["thermal_elec_kwh"] == 100.0
    assert result["hr_effectiveness"] == float(TABLE["system_doas_hr_effectiveness"])
    assert result["total_elec_kwh"] == pytest.approx(result["fan_kwh"] + result["pump_kwh"] + 100.0, rel=1e-12)
    assert spy.calls == [("shanghai", {})]  # the city alone, no scenario
    assert Schedule.made.load_calls == [("retail", h) for h in range(6)]
    assert all(type(h) is int for _, h in Schedule.made.load_calls)


@pytest.mark.parametrize("heat, match, hours_asked", [
    ([0.0, 0.0], "index 2 is out of bounds", [0, 1, 2]),
    (0.0, "too many indices for array: array is 0-dimensional", [0]),
])
def test_doas_reads_the_heating_series_hour_by_hour(monkeypatch, heat, match, hours_asked):
    class Schedule(FakeEnvelope):
        def __init__(self, weather):
            super().__init__(weather)
            Schedule.made = self

    monkeypatch.setattr(building_envelope, "EnvelopeModel", Schedule)
    monkeypatch.setattr(weather_data, "load_city", LoadCitySpy(constant_weather(hours=24)))
    loads = {**hourly([1.0, 1.0, 1.0], []), "hourly_heating_load_kw": heat}
    with pytest.raises(IndexError, match=match):
        HVACSystemEnergyModel(typical_office(system_type="doas"), loads, 0.0).run()
    assert [h for _, h in Schedule.made.load_calls] == hours_asked  # the schedule is asked first


def test_vav_reads_module_names_before_model_fields(monkeypatch):
    # max(peak, 1.0) * _W_PER_KW / (_RHO_CP * 1000.0 * self._supply_dt): the module's names come first,
    # and the record class is looked up before the model's fields it is given.
    model = HVACSystemEnergyModel(typical_office(system_type="vav"), hourly([1.0], [0.0]), 0.0)
    del model._supply_dt
    monkeypatch.delattr(pentraw, "_W_PER_KW")
    with pytest.raises(NameError, match="'_W_PER_KW'"):
        model._vav()
    monkeypatch.setattr(pentraw, "_W_PER_KW", 1000.0, raising=False)
    model._supply_dt = 10.0
    del model._thermal_elec
    monkeypatch.delattr(pentraw, "SystemComponentEnergy")
    with pytest.raises(NameError, match="'SystemComponentEnergy'"):
        model._vav()


def test_series_are_read_as_private_copies(monkeypatch):
    # 40 MB series, so shrinking one unmaps what a loop still holding its
    # buffer would read. The VAV peak and the DOAS design flow and schedule run
    # Python code after the series are converted.
    n = 5_000_000
    cool, heat = np.full(n, 2.0), np.zeros(n)

    class Peak:
        def __float__(self):
            cool.resize(1, refcheck=False)
            return 4.0

    vav = HVACSystemEnergyModel(typical_office(), {**hourly([], []), "hourly_cooling_load_kw": cool,
                                                   "hourly_heating_load_kw": heat, "peak_cooling_load_kw": Peak()}, 0.0)
    assert vav.run().pump_kwh == pytest.approx(n * 2.0 * float(TABLE["system_pump_w_per_kw"]) / 1000.0, rel=1e-9)

    heat = np.full(n, 1.0)

    class Schedule(FakeEnvelope):
        def internal_loads(self, schedule_template, hour):
            heat.resize(1, refcheck=False)
            return super().internal_loads(schedule_template, hour)

    monkeypatch.setattr(building_envelope, "EnvelopeModel", Schedule)
    monkeypatch.setattr(weather_data, "load_city", LoadCitySpy(constant_weather(hours=24)))
    loads = {"hourly_cooling_load_kw": [0.5, 0.5, 0.5], "hourly_heating_load_kw": heat}
    record = HVACSystemEnergyModel(typical_office(system_type="doas"), loads, 0.0).run()
    assert record.pump_kwh == pytest.approx(3 * 1.0 * float(TABLE["system_pump_w_per_kw"]) / 1000.0, rel=1e-12)
