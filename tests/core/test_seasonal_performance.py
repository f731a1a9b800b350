import pytest

from pelorand.core.seasonal_performance import EU_LABEL_SCALE, SeasonalPerformance


@pytest.mark.parametrize(
    "scop, label",
    [(0.0, "G"), (0.7, "G"), (0.93, "E"), (0.83, "F"), (1.0, "D"), (2.0, "C"), (2.2, "B"), (2.4, "A"),
     (2.825, "A+"), (3.3, "A++"), (4.0, "A+++"), (9.0, "A+++")],
)
def test_eu_label_on_the_811_2013_scale(scop, label):
    assert SeasonalPerformance.eu_energy_label(scop) == label


def test_each_band_starts_at_its_threshold():
    # eta_s = SCOP / 2.5 * 100 - 3: a band holds its lowest eta_s, the next band just below it
    thresholds = SeasonalPerformance.EU_LABEL_THRESHOLDS_PCT
    assert [label for label, _ in thresholds] + ["G"] == list(EU_LABEL_SCALE)
    for position, (label, lowest) in enumerate(thresholds):
        scop = (lowest + 3.0) * 2.5 / 100.0
        assert SeasonalPerformance.seasonal_heating_efficiency_pct(scop) == pytest.approx(lowest, abs=1e-12)
        assert SeasonalPerformance.eu_energy_label(scop * (1 + 1e-9)) == label
        assert SeasonalPerformance.eu_energy_label(scop * (1 - 1e-9)) == EU_LABEL_SCALE[position + 1]


@pytest.mark.parametrize("scop", [float("nan"), float("inf"), -0.5, "abc"])
def test_invalid_scop_is_rejected(scop):
    with pytest.raises(ValueError):
        SeasonalPerformance.eu_energy_label(scop)
