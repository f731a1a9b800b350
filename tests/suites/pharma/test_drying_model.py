"""The primary-drying model behind the design-space scans: validation, physics, property copies, bad input."""
import _thread
import logging
import threading
import time

import numpy as np
import pytest

from pelorand.config.pharma_schemas import LyophilizationInput
from pelorand.core.dobrek import VialHeatTransferModel
from pelorand.core.phase_equilibrium import PhaseEquilibrium
from pelorand.core.porous_media import PorousMediaTransport
from pelorand.suites.pharma.lyophilization import _drying
from pelorand.suites.pharma.lyophilization.models import LyophilizationModel

CAL = 4.184  # J
TORR = 133.322  # Pa
RP_UNIT = 1e-4 * TORR * 3600.0 / 1e-3  # one cm²·Torr·h/g in m/s
LOGGERS = ("pelorand.core.moving_boundary", "pelorand.suites.pharma.lyophilization.models")


def published_case(**fields) -> LyophilizationInput:
    """The published validation case in SI units: vial 3.8 cm², product 3.14 cm², 2 mL of 0.05 g/mL
    solids; Rp = 1.4 cm²·Torr·h/g + 16 cm·Torr·h/g · L; Kv = 2.75e-4 + 8.93e-4·P/(1 + 0.46·P)
    cal/(s·cm²·K), P in Torr; chamber 0.15 Torr; shelf -35 °C to 20 °C at 1 °C/min.
    Published: 6.66 h of primary drying, highest front temperature -14.77 °C."""
    return LyophilizationInput(
        vial_area=3.8e-4,
        product_area=3.14e-4,
        fill_volume=2e-6,
        fill_height=None,
        solids_concentration_kg_m3=50.0,
        kv_coefficients=(2.75e-4 * CAL * 1e4, 8.93e-4 * CAL * 1e4 / TORR, 0.46 / TORR),
        product_resistance=(1.4 * RP_UNIT, 16.0 * RP_UNIT / 0.01, 0.0),
        chamber_pressure_profile=[(0.0, 0.15 * TORR)],
        shelf_temperature_profile=[(0.0, -35.0), (55.0, 20.0)],
        **fields,
    )


def scan_point(t_shelf, p_chamber, base=None, **fields) -> LyophilizationInput:
    """An input as the design-space scans set it: T for 3000 min, then 20 °C; coarse solver."""
    update = dict(shelf_temperature_profile=[(0.0, t_shelf), (3000.0, t_shelf), (3001.0, 20.0)],
                  chamber_pressure_profile=[(0.0, p_chamber)], n_nodes=12, dt_max=300.0)
    update.update(fields)
    return (base or LyophilizationInput()).model_copy(update=update)


def run(inputs):
    return LyophilizationModel(inputs).run()


@pytest.fixture(autouse=True)
def quiet_model_loggers():
    levels = [logging.getLogger(n).level for n in LOGGERS]
    for name in LOGGERS:
        logging.getLogger(name).setLevel(logging.CRITICAL)
    yield
    for name, level in zip(LOGGERS, levels):
        logging.getLogger(name).setLevel(level)


@pytest.mark.parametrize("settings", [{}, {"n_nodes": 12, "dt_max": 300.0}], ids=["fine", "coarse"])
def test_published_case(settings):
    result = run(published_case(**settings))
    hours = result.primary_drying_end_time / 3600.0
    assert hours == pytest.approx(6.66, rel=0.05)
    assert result.T_front.max() == pytest.approx(-14.77, abs=1.0)
    assert result.metadata["finished"] and result.metadata["residual_ice_fraction"] == 0.0
    # The front reaches the vial bottom exactly at the end time.
    assert result.time[-1] == result.primary_drying_end_time
    assert result.X_front[-1] == result.metadata["frozen_height_m"]


def test_result_series_and_metadata():
    result = run(scan_point(-20.0, 10.0))
    n = len(result.time)
    assert all(len(getattr(result, s)) == n for s in ("X_front", "T_front", "T_bottom", "sublimation_rate"))
    assert np.all(np.diff(result.time) >= 0.0) and np.all(np.diff(result.X_front) >= 0.0)
    assert np.all(result.sublimation_rate > 0.0) and np.all(result.chamber_pressure_actual == 10.0)
    # Heat flows from the shelf up through the ice to the front.
    assert np.all((result.T_front <= result.T_bottom) & (result.T_bottom <= -20.0))
    meta = result.metadata
    defaults = LyophilizationInput()
    assert meta["vial_cross_section_m2"] == defaults.product_area
    assert (meta["dried_layer_pore_radius_m"], meta["dried_layer_porosity"], meta["dried_layer_tortuosity"]) == (
        defaults.dried_layer_pore_radius, defaults.dried_layer_porosity, defaults.dried_layer_tortuosity)
    assert list(meta["primary_safety_summary"]) == ["collapse", "meltback", "condenser_overload", "choked_flow"]
    assert all(type(v) is int for v in meta["primary_safety_summary"].values())


@pytest.mark.parametrize("fill_height", [None, 0.012])
def test_the_ice_is_the_water_of_the_fill(fill_height):
    inputs = LyophilizationInput(fill_height=fill_height)
    meta = run(scan_point(-20.0, 10.0, base=inputs)).metadata
    liquid = inputs.fill_height or inputs.fill_volume / inputs.product_area
    water = 1000.0 * (1.0 - inputs.solids_concentration_kg_m3 / inputs.dried_layer_solid_density)
    assert meta["ice_mass_kg"] == pytest.approx(water * liquid * inputs.product_area, rel=1e-12)
    # Freezing expands the water (ice 917 kg/m³); the solids keep their volume.
    assert meta["frozen_height_m"] == pytest.approx(liquid * (water / 917.0 + 50.89 / 1587.0), rel=1e-12)


def test_warmer_shelf_dries_faster_and_hotter():
    results = [run(scan_point(t, 10.0)) for t in (-30.0, -25.0, -20.0, -15.0)]
    ends = [r.primary_drying_end_time for r in results]
    peaks = [r.T_front.max() for r in results]
    assert ends == sorted(ends, reverse=True) and peaks == sorted(peaks)


def test_coarse_steps_track_a_fine_run():
    coarse = run(scan_point(-20.0, 10.0))
    fine = run(scan_point(-20.0, 10.0, n_nodes=200, dt_max=10.0))
    assert coarse.primary_drying_end_time == pytest.approx(fine.primary_drying_end_time, rel=0.02)
    assert coarse.T_front.max() == pytest.approx(fine.T_front.max(), abs=0.1)


def test_no_sublimation_while_the_shelf_is_below_the_frost_point():
    # The ice at -60 °C has 0.01 Pa of vapour pressure, far below 10 Pa.
    result = run(LyophilizationInput(shelf_temperature_profile=[(0.0, -60.0)], chamber_pressure_profile=[(0.0, 10.0)]))
    assert np.all(result.sublimation_rate == 0.0) and np.all(result.T_front == -60.0)
    assert np.all(result.T_bottom == -60.0) and np.all(result.X_front == 0.0)
    meta = result.metadata
    assert not meta["finished"] and meta["residual_ice_fraction"] == 1.0
    assert result.primary_drying_end_time == meta["horizon_s"] == 48 * 3600.0


def test_unfinished_run_ends_at_the_last_profile_point_before_its_jump():
    # At -35 °C the default fill is far from dry after 50 h; the 1-minute jump to
    # 20 °C at the end of the profile must not show up as a violation.
    result = run(scan_point(-35.0, 10.0))
    horizon = 3001.0 * 60.0
    assert result.primary_drying_end_time == result.metadata["horizon_s"] == horizon
    assert not result.metadata["finished"] and 0.0 < result.metadata["residual_ice_fraction"] < 1.0
    assert result.time[-1] == 3000.0 * 60.0
    assert result.T_front.max() < -36.0
    assert result.metadata["primary_safety_summary"] == {
        "collapse": 0, "meltback": 0, "condenser_overload": 0, "choked_flow": 0}


@pytest.mark.parametrize(
    "fields, constraint",
    [
        ({"collapse_temperature": -40.0}, "collapse"),
        ({"meltback_temperature": -31.0}, "meltback"),
        ({"condenser_capacity": 1e-6}, "condenser_overload"),
        ({"duct_diameter": 0.005}, "choked_flow"),
    ],
)
def test_each_limit_counts_its_own_violations(fields, constraint):
    safe = run(scan_point(-20.0, 20.0, meltback_temperature=float("inf"), condenser_capacity=float("inf"),
                          duct_diameter=float("inf"), collapse_temperature=0.0))
    assert set(safe.metadata["primary_safety_summary"].values()) == {0}
    off = dict(meltback_temperature=float("inf"), condenser_capacity=float("inf"), duct_diameter=float("inf"),
               collapse_temperature=0.0)
    counts = run(scan_point(-20.0, 20.0, **{**off, **fields})).metadata["primary_safety_summary"]
    assert counts[constraint] > 0
    assert all(v == 0 for k, v in counts.items() if k != constraint)


def test_each_run_logs_one_warning_per_solver_logger(caplog):
    caplog.set_level(logging.WARNING)
    for name in LOGGERS:
        logging.getLogger(name).setLevel(logging.NOTSET)
    run(scan_point(-20.0, 10.0))
    assert sorted(r.name for r in caplog.records if r.levelno == logging.WARNING) == sorted(LOGGERS)


@pytest.mark.parametrize("T", [-80.0, -45.5, -30.0, -12.25, -1e-3, 0.0, 0.9])
def test_ice_pressure_copy_matches_the_service(T):
    p = PhaseEquilibrium.ice_saturation_pressure(T)
    assert _drying.ice_pressure(T) == pytest.approx(p, rel=1e-14)
    assert _drying.ice_temperature(p) == pytest.approx(T, abs=1e-9)


@pytest.mark.parametrize("args", [(2e-5, 0.968, 2.0, -30.0, 10.0), (5e-6, 0.5, 1.0, -45.0, 1.0),
                                  (5e-5, 0.9, 3.5, -5.0, 30.0)])
def test_permeability_copy_matches_the_service(args):
    r, eps, tau, T, P = args
    p_w = PhaseEquilibrium.ice_saturation_pressure(T)
    expected = PorousMediaTransport.effective_vapor_permeability(r, eps, tau, T, P, p_w)
    assert _drying.vapour_permeability(r, eps, tau, T, P, p_w) == pytest.approx(expected, rel=1e-14)


@pytest.mark.parametrize("P, T_shelf, T_bottom", [(5.0, -20.0, -25.0), (13.3, -40.0, -41.0), (30.0, 0.0, -10.0)])
def test_vial_coefficient_copy_matches_the_service(P, T_shelf, T_bottom):
    expected = VialHeatTransferModel.vial_ostivar_coefficient(P, T_shelf=T_shelf, T_vial_bottom=T_bottom)
    assert _drying.vial_kv(P, T_shelf, T_bottom) == pytest.approx(expected, rel=1e-14)


@pytest.mark.parametrize(
    "fields, message",
    [
        ({"dt_max": 1e-3}, "would need more than 2000000 time steps; raise dt_max"),
        ({"solids_concentration_kg_m3": 2000.0}, "Solids concentration must be below the solid density"),
        ({"kv_coefficients": (0.0, 0.0, 0.0)}, "Vial heat-transfer coefficient must be finite and > 0"),
        ({"n_nodes": 1}, r"Node count n_nodes must be in \[2, 1000000\]; got 1\."),
        ({"n_nodes": 10**30}, r"Node count n_nodes must be in \[2, 1000000\]; got 10{30}\."),
        ({"shelf_temperature_profile": [(0.0, float("nan"))]}, "temperatures must be finite"),
        ({"shelf_temperature_profile": [(0.0, -400.0)]}, "temperatures must be finite and above -273.16 °C; got -400.0"),
        ({"collapse_temperature": -273.16}, "Collapse temperature must be above -273.16 °C; got -273.16 °C."),
        ({"meltback_temperature": -float("inf")}, "Meltback temperature must be above -273.16 °C; got -inf °C."),
        ({"chamber_pressure_profile": [(0.0, 0.0)]}, "pressures must be finite and > 0 Pa; got 0.0 Pa."),
        ({"chamber_pressure_profile": [(10.0, 5.0), (0.0, 5.0)]}, "times must be non-decreasing"),
    ],
)
def test_inputs_the_model_cannot_use_are_refused(fields, message):
    # model_construct skips the input model's own checks, as a hand-made object would.
    inputs = LyophilizationInput.model_construct(**{**LyophilizationInput().model_dump(), **fields})
    with pytest.raises(ValueError, match=message):
        run(inputs)


def test_a_long_run_hears_ctrl_c():
    inputs = LyophilizationInput(dt_max=0.1, shelf_temperature_profile=[(0.0, -25.0)])
    timer = threading.Timer(0.2, _thread.interrupt_main)
    started = time.perf_counter()
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            run(inputs)
    finally:
        timer.cancel()
    assert time.perf_counter() - started < 5.0
