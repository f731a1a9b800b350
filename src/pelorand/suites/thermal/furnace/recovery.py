"""Waste-heat recovery from the flue gas of a furnace.

``FurnaceRecovery(design_input, balance).run()`` takes a design input and its
heat balance (the result of the furnace heat balance: "mdot_fuel_kg_s",
"mdot_flue_kg_s", "flue_gas_temp" and the combustion result's "actual_air")
and models the recovery type named by ``design_input.heat_recovery_type``:

* "air_preheater": a counter-flow metallic recuperator heating the combustion
  air with the flue gas.  Heat recovered Q = eps * C_min * (T_flue - T_amb),
  with the effectiveness eps and the specific heats of the packaged
  "furnace_engineering" table; the air outlet is limited to the table's
  metallic-recuperator maximum.
* None: no recovery modelled; "recovery_heat" is None.

The result is a new dict: "recovery_type", "recovery_heat" (kW or None),
"recovery_air_outlet_temp" and "recovery_flue_outlet_temp" (degC or None).
"""

from __future__ import annotations

import math
from typing import Any

from pelorand.data.thermal_data_loader import load_key_values

__all__ = ["RECOVERY_TYPES", "FurnaceRecovery"]

RECOVERY_TYPES = ("air_preheater",)


class FurnaceRecovery:
    """Flue-gas heat recovery of one furnace design at its balance point."""

    def __init__(self, design_input, balance: dict[str, Any]):
        self._input = design_input
        self._balance = balance

    def run(self) -> dict[str, Any]:
        kind = self._input.heat_recovery_type
        if kind is None:
            return {"recovery_type": None, "recovery_heat": None,
                    "recovery_air_outlet_temp": None, "recovery_flue_outlet_temp": None}
        if kind != "air_preheater":
            raise ValueError(f"heat_recovery_type = {kind!r} is not supported; supported: {', '.join(RECOVERY_TYPES)}")
        return self._air_preheater()

    def _air_preheater(self) -> dict[str, Any]:
        eng = load_key_values("furnace_engineering")
        eps = float(eng["furnace_recuperator_effectiveness"])
        t_air_max = float(eng["furnace_recuperator_max_air_c"])
        cp_flue = float(eng["furnace_cp_flue_kj_kgk"])
        cp_air = float(eng["furnace_cp_air_kj_kgk"])

        b = self._balance
        t_flue = float(b["flue_gas_temp"])
        t_amb = float(self._input.ambient_temp)
        c_flue = float(b["mdot_flue_kg_s"]) * cp_flue  # kW/K
        c_air = float(b["mdot_fuel_kg_s"]) * float(b["combustion"]["actual_air"]) * cp_air
        for name, value in (("flue_gas_temp", t_flue), ("ambient_temp", t_amb), ("flue capacity rate", c_flue),
                            ("air capacity rate", c_air)):
            if not math.isfinite(value):
                raise ValueError(f"{name} = {value!r} is not finite")
        if t_flue <= t_amb or c_air <= 0.0 or c_flue <= 0.0:
            q = 0.0
        else:
            q = eps * min(c_flue, c_air) * (t_flue - t_amb)
            q = min(q, c_air * max(t_air_max - t_amb, 0.0))
        air_out = t_amb + q / c_air if c_air > 0.0 else t_amb
        flue_out = t_flue - q / c_flue if c_flue > 0.0 else t_flue
        return {"recovery_type": "air_preheater", "recovery_heat": q,
                "recovery_air_outlet_temp": air_out, "recovery_flue_outlet_temp": flue_out}
