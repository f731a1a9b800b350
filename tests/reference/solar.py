# The plain-Python solar service as it ran before its numerical body was
# compiled: the oracle the compiled service is tested against. Keep as is.
"""Sun position, irradiance on tilted surfaces and angle-dependent SHGC.

``day`` is the 0-based day of the year and ``hour`` the hour of the day in
solar time; an hour stands for the interval [hour, hour + 1) and is
evaluated at its midpoint, as the weather years are.  Azimuths are degrees
clockwise from north.  Global horizontal irradiance is split into beam and
diffuse by the Erbs correlation and transposed with the isotropic sky model
(ground reflectance 0.2).
"""

from __future__ import annotations

import math
from typing import Union

from pelorand.core._checks import finite_float
from reference.weather_data import extraterrestrial_normal_w_m2, sun_position

__all__ = ["solar_position", "tilted_irradiance", "shgc_corrected", "ORIENTATION_AZIMUTH_DEG"]

ORIENTATION_AZIMUTH_DEG = {"N": 0.0, "NE": 45.0, "E": 90.0, "SE": 135.0, "S": 180.0, "SW": 225.0, "W": 270.0, "NW": 315.0}
_GROUND_REFLECTANCE = 0.2
_MIN_COS_ZENITH = 0.0872  # sun 5 deg above the horizon: limits the beam ratio at grazing sun
_IAM_B0 = 0.1  # incidence-angle modifier coefficient of clear glazing


def solar_position(lat: float, day: int, hour: float) -> tuple[float, float]:
    """(altitude, azimuth) of the sun in degrees at latitude ``lat`` (degrees north)."""
    lat = finite_float("latitude", lat)
    if not -90.0 <= lat <= 90.0:
        raise ValueError(f"latitude must lie in [-90, 90] degrees, got {lat!r}")
    alt, az = sun_position(lat, finite_float("day", day), finite_float("hour", hour) + 0.5)
    return float(alt), float(az)


def _surface_azimuth(orientation: Union[str, float]) -> float:
    if isinstance(orientation, str):
        try:
            return ORIENTATION_AZIMUTH_DEG[orientation.strip().upper()]
        except KeyError:
            raise ValueError(
                f"orientation must be one of {', '.join(ORIENTATION_AZIMUTH_DEG)} or an azimuth in degrees, got {orientation!r}"
            ) from None
    return finite_float("orientation azimuth", orientation) % 360.0


def _erbs_diffuse_fraction(kt: float) -> float:
    if kt <= 0.22:
        return 1.0 - 0.09 * kt
    if kt <= 0.80:
        return 0.9511 - 0.1604 * kt + 4.388 * kt**2 - 16.638 * kt**3 + 12.336 * kt**4
    return 0.165


def tilted_irradiance(lat: float, day: int, hour: float, orientation: Union[str, float], tilt_deg: float, ghi: float) -> float:
    """Irradiance on a surface of given orientation and tilt (0 = horizontal, 90 = vertical), W/m2.

    Returns 0.0 with the sun below the horizon or no global irradiance; the
    beam part is dropped when the sun is behind the surface.
    """
    ghi = finite_float("global horizontal irradiance", ghi)
    tilt = finite_float("tilt", tilt_deg)
    if not 0.0 <= tilt <= 180.0:
        raise ValueError(f"tilt must lie in [0, 180] degrees, got {tilt!r}")
    if ghi < 0.0:
        raise ValueError(f"global horizontal irradiance must be >= 0 W/m2, got {ghi!r}")
    surface_az = _surface_azimuth(orientation)
    altitude, sun_az = solar_position(lat, day, hour)
    if altitude <= 0.0 or ghi == 0.0:
        return 0.0

    cos_z = math.sin(math.radians(altitude))
    extraterrestrial = float(extraterrestrial_normal_w_m2(day)) * cos_z
    kt = min(ghi / extraterrestrial, 1.0)
    diffuse = ghi * _erbs_diffuse_fraction(kt)
    beam_horizontal = ghi - diffuse

    beta = math.radians(tilt)
    zenith = math.radians(90.0 - altitude)
    cos_incidence = math.cos(beta) * math.cos(zenith) + math.sin(beta) * math.sin(zenith) * math.cos(math.radians(sun_az - surface_az))
    beam = beam_horizontal * max(cos_incidence, 0.0) / max(cos_z, _MIN_COS_ZENITH)
    sky = diffuse * (1.0 + math.cos(beta)) / 2.0
    ground = ghi * _GROUND_REFLECTANCE * (1.0 - math.cos(beta)) / 2.0
    return beam + sky + ground


def shgc_corrected(shgc: float, angle_deg: float) -> float:
    """SHGC at an incidence angle (degrees from the normal): 1 - b0 (1/cos(angle) - 1), clipped to [0, 1]."""
    shgc = finite_float("SHGC", shgc)
    if not 0.0 <= shgc <= 1.0:
        raise ValueError(f"SHGC must lie in [0, 1], got {shgc!r}")
    angle = abs(finite_float("incidence angle", angle_deg))
    if angle >= 90.0:
        return 0.0
    modifier = 1.0 - _IAM_B0 * (1.0 / math.cos(math.radians(angle)) - 1.0)
    return shgc * min(max(modifier, 0.0), 1.0)
