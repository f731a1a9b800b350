"""An envelope model with scripted internal-load schedules."""

from __future__ import annotations

from typing import Callable, Optional

from pelorand.core.building_envelope import EnvelopeModel


class FakeEnvelope(EnvelopeModel):
    """Real conduction step; ``internal_loads`` from ``lighting(hour)`` (W/m2) and recorded.

    ``lighting=None`` returns a mapping without "lighting" (the missing-key case).
    """

    def __init__(self, weather=None, lighting: Optional[Callable[[int], float]] = lambda hour: 10.0):
        super().__init__(weather)
        self.lighting = lighting
        self.load_calls: list[tuple[str, int]] = []

    def internal_loads(self, schedule_template, hour):
        self.load_calls.append((schedule_template, hour))
        if self.lighting is None:
            return {"equipment": 0.0}
        return {"lighting": float(self.lighting(hour))}
