"""Combustion model stand-in: heating values, air, flue gas and flame temperature against published figures."""

import math

import pytest

from pelorand.core import combustion_model as cm

METHANE = {"C": 0.749, "H": 0.251}
HYDROGEN = {"H": 1.0}
AMMONIA = {"N": 0.8235, "H": 0.1765}


def dry_o2_pct(flue):
    return flue["O2"] / (flue["CO2"] + flue["N2"] + flue["O2"]) * 100.0


@pytest.mark.parametrize("fuel, hf, published", [
    (METHANE, -4666.0, 50.0),      # methane LHV, MJ/kg
    (HYDROGEN, 0.0, 120.0),
    (AMMONIA, -2712.0, 18.6),
])
def test_lower_heating_values(fuel, hf, published):
    assert cm.lhv_from_composition(fuel, fuel_hf_kj_per_kg=hf) == pytest.approx(published, rel=0.01)


def test_moisture_lowers_the_heating_value_by_its_evaporation():
    dry = cm.lhv_from_composition({"C": 0.8})
    wet = cm.lhv_from_composition({"C": 0.8, "moisture": 0.2})
    assert dry - wet == pytest.approx(0.2 * 2.443, rel=1e-3)


def test_methane_air_and_flame_temperature():
    # 2 mol O2 per mol CH4 in 21 % O2 air: about 17.2 kg air per kg
    assert cm.stoichiometric_air(METHANE) == pytest.approx(17.2, rel=0.01)
    assert cm.actual_air(METHANE, 1.2) == pytest.approx(1.2 * cm.stoichiometric_air(METHANE), rel=1e-15)
    # complete combustion without dissociation, air at 25 degC: about 2330 K
    t = cm.adiabatic_flame_temperature(METHANE, 1.0, T_air=25.0, fuel_hf_kj_per_kg=-4666.0) + 273.15
    assert t == pytest.approx(2330.0, rel=0.02)


def test_flame_temperature_falls_with_excess_air_and_rises_with_air_preheat():
    t = [cm.adiabatic_flame_temperature(METHANE, a, T_air=25.0, fuel_hf_kj_per_kg=-4666.0) for a in (1.0, 1.2, 1.5)]
    assert t[0] > t[1] > t[2]
    assert cm.adiabatic_flame_temperature(METHANE, 1.2, T_air=400.0, fuel_hf_kj_per_kg=-4666.0) > t[1] + 250.0


def test_flue_gas_dry_oxygen_is_zero_at_stoichiometric_and_rises_with_excess_air():
    o2 = [dry_o2_pct(cm.flue_gas_composition(METHANE, a)) for a in (1.0, 1.1, 1.5, 3.0)]
    assert o2[0] == 0.0 and o2 == sorted(o2) and o2[-1] < 21.0
    # a textbook figure: 10 % excess air on natural gas shows about 2 % dry O2
    assert o2[1] == pytest.approx(2.1, abs=0.15)


def test_flue_species_are_always_present_and_fractions_add_up():
    for fuel in (METHANE, HYDROGEN, AMMONIA):
        flue = cm.flue_gas_composition(fuel, 1.2)
        assert {"CO2", "H2O", "N2", "O2"} <= set(flue)
        assert sum(flue.values()) == pytest.approx(1.0, rel=1e-14)
    assert cm.flue_gas_composition(HYDROGEN, 1.2)["CO2"] == 0.0


def test_short_of_air_leaves_carbon_monoxide():
    flue = cm.flue_gas_composition(METHANE, 0.9)
    assert flue["O2"] == 0.0 and flue["CO"] > 0.0
    rich = cm.adiabatic_flame_temperature(METHANE, 0.9, T_air=25.0, fuel_hf_kj_per_kg=-4666.0)
    assert rich < cm.adiabatic_flame_temperature(METHANE, 1.0, T_air=25.0, fuel_hf_kj_per_kg=-4666.0)


@pytest.mark.parametrize("call, message", [
    (lambda: cm.stoichiometric_air({"C": 0.5, "CH4": 0.5}), "unknown fuel composition key 'CH4'"),
    (lambda: cm.stoichiometric_air({"C": -0.1}), "'C' = -0.1"),
    (lambda: cm.stoichiometric_air({"C": math.nan}), "'C' = nan"),
    (lambda: cm.stoichiometric_air({"ash": 1.0}), "no combustible matter"),
    (lambda: cm.actual_air(METHANE, 0.0), "excess_air_ratio = 0.0"),
    (lambda: cm.flue_gas_composition(METHANE, math.nan), "excess_air_ratio = nan"),
    (lambda: cm.adiabatic_flame_temperature(METHANE, 1.0, T_air=math.inf), "T_air = inf"),
])
def test_errors_name_the_quantity(call, message):
    with pytest.raises(ValueError, match=message):
        call()
