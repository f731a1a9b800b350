"""Secondary drying of the default sucrose cake at three shelf temperatures."""
from pelorand.config.pharma_schemas import LyophilizationInput
from pelorand.suites.pharma.lyophilization.marsiblo import distributed_marsiblo, endpoint_from_water_activity

TITLE = "Secondary drying (5 % sucrose, 7.9 mm cake, 6 % to 1 % residual moisture)"


def run():
    print(f"{'shelf (°C)':>11}{'time (h)':>10}{'steps':>7}{'bottom (°C)':>13}{'top (°C)':>10}{'a_w 0.1 at (h)':>16}")
    for shelf in (10.0, 25.0, 40.0):
        inp = LyophilizationInput(shelf_temperature_profile=[(0.0, shelf)])
        res = distributed_marsiblo(inp, t_primary_end=36000.0, t_cake_start=-20.0)
        a_w_time = endpoint_from_water_activity(res, 0.1, inp.sorption_params)
        print(f"{shelf:11.0f}{(res.t_end - 36000.0) / 3600:10.2f}{len(res.t):7d}{res.T_profile[-1, 0]:13.2f}"
              f"{res.T_profile[-1, -1]:10.2f}{(a_w_time - 36000.0) / 3600:16.2f}")
