import pytest
from CoolProp.CoolProp import PropsSI

from pelorand.core.refrigerant_cycle import (GWP_LIMIT, REFRIGERANTS, RefrigerantError, VaporCompressionCycle,
                                             gwp_check)

K = 273.15


def test_one_point_against_coolprop_directly():
    """R410A at -1/45 °C, 5 K superheat, 3 K subcooling, isentropic efficiency 0.7, from CoolProp's high-level calls."""
    te, tc = -1.0 + K, 45.0 + K
    p_evap = PropsSI("P", "T", te, "Q", 1, "R410A")
    p_cond = PropsSI("P", "T", tc, "Q", 0, "R410A")
    h1 = PropsSI("H", "P", p_evap, "T", te + 5.0, "R410A")
    s1 = PropsSI("S", "P", p_evap, "T", te + 5.0, "R410A")
    h2 = h1 + (PropsSI("H", "P", p_cond, "S", s1, "R410A") - h1) / 0.7
    h3 = PropsSI("H", "P", p_cond, "T", tc - 3.0, "R410A")
    r = VaporCompressionCycle("R410A").solve(T_evap=-1.0, T_cond=45.0, superheat=5.0, subcooling=3.0,
                                            eta_isentropic=0.7)
    assert r.cop == pytest.approx((h1 - h3) / (h2 - h1), rel=1e-9)
    assert r.cop_heating == pytest.approx((h2 - h3) / (h2 - h1), rel=1e-9)
    assert r.p_cond_kpa == pytest.approx(p_cond / 1e3, rel=1e-12)
    # A real machine: well below the Carnot COP of the same temperatures.
    assert 0.4 < r.cop_heating / (tc / (tc - te)) < 0.75


def test_capacities_scale_with_the_duty_and_balance():
    cycle = VaporCompressionCycle("R32")
    unit = cycle.solve(T_evap=2.0, T_cond=45.0)
    ten = cycle.solve(T_evap=2.0, T_cond=45.0, Q_evap=10.0)
    assert unit.cooling_capacity_kw == 1.0 and ten.cooling_capacity_kw == 10.0
    assert ten.heating_capacity_kw == pytest.approx(10.0 + ten.compressor_power_kw, rel=1e-15)
    assert ten.compressor_power_kw == pytest.approx(10.0 * unit.compressor_power_kw, rel=1e-12)
    assert ten.cop == pytest.approx(unit.cop, rel=1e-12)
    # The compressor work is the isentropic work over the efficiency: COP is proportional to it.
    half = cycle.solve(T_evap=2.0, T_cond=45.0, eta_isentropic=0.35)
    assert half.cop == pytest.approx(unit.cop / 2.0, rel=1e-12)


def test_cop_falls_as_the_lift_grows():
    cycle = VaporCompressionCycle("R410A")
    heating = [cycle.solve(T_evap=t, T_cond=45.0).cop_heating for t in (-40.0, -20.0, -5.0, 10.0, 30.0)]
    cooling = [cycle.solve(T_evap=2.0, T_cond=t).cop for t in (20.0, 35.0, 50.0, 65.0, 70.0)]
    assert heating == sorted(heating) and cooling == sorted(cooling, reverse=True)


@pytest.mark.parametrize("refrigerant", sorted(REFRIGERANTS))
def test_every_listed_refrigerant_solves_a_heat_pump_point(refrigerant):
    cycle = VaporCompressionCycle(refrigerant)
    if refrigerant == "R744":  # critical at 31 °C: no subcritical cycle condenses at 45 °C
        with pytest.raises(RefrigerantError, match="critical temperature"):
            cycle.solve(T_evap=-1.0, T_cond=45.0)
        assert cycle.solve(T_evap=-10.0, T_cond=25.0).cop > 0.0
    else:
        assert 3.0 < cycle.solve(T_evap=-1.0, T_cond=45.0).cop_heating < 5.5


@pytest.mark.parametrize(
    "kwargs, error, match",
    [
        ({"T_evap": 45.0, "T_cond": 45.0}, RefrigerantError, "must be below T_cond"),
        ({"T_evap": 2.0, "T_cond": 75.0}, RefrigerantError, "critical temperature"),
        ({"T_evap": -90.0, "T_cond": 45.0}, RefrigerantError, "lowest temperature"),
        ({"T_evap": float("nan"), "T_cond": 45.0}, ValueError, "T_evap must be finite, got nan"),
        ({"T_evap": 2.0, "T_cond": 45.0, "superheat": -1.0}, ValueError, "superheat must be >= 0"),
        ({"T_evap": 2.0, "T_cond": 45.0, "subcooling": -0.5}, ValueError, "subcooling must be >= 0"),
        ({"T_evap": 2.0, "T_cond": 45.0, "eta_isentropic": 0.0}, ValueError, r"eta_isentropic must lie in \(0, 1\]"),
        ({"T_evap": 2.0, "T_cond": 45.0, "eta_isentropic": 1.1}, ValueError, "eta_isentropic"),
        ({"T_evap": 2.0, "T_cond": 45.0, "Q_evap": 0.0}, ValueError, "Q_evap must be > 0"),
    ],
)
def test_points_without_a_cycle(kwargs, error, match):
    with pytest.raises(error, match=match):
        VaporCompressionCycle("R410A").solve(**kwargs)


def test_no_superheat_or_subcooling_means_saturated_states():
    r = VaporCompressionCycle("R134a").solve(T_evap=0.0, T_cond=40.0, superheat=0.0, subcooling=0.0)
    assert r.h_suction * 1e3 == pytest.approx(PropsSI("H", "T", K, "Q", 1, "R134a"), rel=1e-9)
    assert r.h_liquid * 1e3 == pytest.approx(PropsSI("H", "T", 40.0 + K, "Q", 0, "R134a"), rel=1e-9)


# AR5 100-year GWPs of the blend components (Table 8.A.1)
AR5 = {"R32": 677.0, "R125": 3170.0, "R134a": 1300.0, "R143a": 4800.0}
BLENDS = {"R410A": {"R32": 0.5, "R125": 0.5}, "R407C": {"R32": 0.23, "R125": 0.25, "R134a": 0.52},
          "R404A": {"R125": 0.44, "R143a": 0.52, "R134a": 0.04}, "R507A": {"R125": 0.5, "R143a": 0.5}}


def test_gwp_values_and_the_eu_limit():
    for name, composition in BLENDS.items():
        expected = sum(share * AR5[component] for component, share in composition.items())
        assert abs(gwp_check(name)["gwp_100yr"] - expected) <= 0.5, name
    for name in ("R32", "R134a"):
        assert gwp_check(name)["gwp_100yr"] == AR5[name]
    below = {name for name in REFRIGERANTS if gwp_check(name)["below_limit"]}
    assert below == {"R32", "R1234yf", "R1234ze(E)", "R744", "R290"}
    check = gwp_check("R410A")
    assert check["gwp_limit"] == GWP_LIMIT == 750.0 and "517/2014" in check["limit_basis"]
    assert all(gwp_check(name)["gwp_basis"] for name in REFRIGERANTS)
    with pytest.raises(ValueError, match="unknown refrigerant 'R22'; supported: R32, R410A"):
        gwp_check("R22")
    with pytest.raises(ValueError, match="unknown refrigerant"):
        VaporCompressionCycle(None)
