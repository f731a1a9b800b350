"""The envelope service's internal-load schedules, a plain dict that users extend
or change: ``pelorand.core._envelope`` exports this dict as ``SCHEDULE_TEMPLATES``
and reads it at each call, so a template added, replaced or deleted here is the
one the building pipeline uses."""

from __future__ import annotations

# Hourly fractions (hour 0 = 00:00-01:00) of lighting and equipment use and of
# occupancy: (weekday, weekend).  Day 0 of the year is a Monday.
_OFFICE_WD = (0, 0, 0, 0, 0, 0, 0.05, 0.3, 0.9, 1, 1, 1, 0.6, 1, 1, 1, 1, 0.9, 0.5, 0.3, 0.2, 0.1, 0.05, 0)
_OFFICE_WE = (0, 0, 0, 0, 0, 0, 0, 0, 0.1, 0.15, 0.15, 0.15, 0.1, 0.15, 0.15, 0.15, 0.1, 0.05, 0, 0, 0, 0, 0, 0)
_RES_WD = (0.05, 0.05, 0.05, 0.05, 0.05, 0.1, 0.5, 0.7, 0.3, 0.1, 0.1, 0.1, 0.2, 0.1, 0.1, 0.1, 0.2, 0.5, 0.8, 1, 1, 0.8, 0.4, 0.1)
_RES_WE = (0.05, 0.05, 0.05, 0.05, 0.05, 0.05, 0.2, 0.5, 0.7, 0.6, 0.5, 0.5, 0.6, 0.5, 0.5, 0.5, 0.5, 0.6, 0.8, 1, 1, 0.8, 0.5, 0.1)
_RETAIL_WD = (0, 0, 0, 0, 0, 0, 0, 0.1, 0.3, 0.8, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0.9, 0.6, 0.1, 0)
_RETAIL_WE = (0, 0, 0, 0, 0, 0, 0, 0.1, 0.3, 0.9, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0.7, 0.1, 0)
_SCHOOL_WD = (0, 0, 0, 0, 0, 0, 0, 0.2, 0.9, 1, 1, 1, 0.5, 0.9, 1, 1, 0.8, 0.3, 0.1, 0, 0, 0, 0, 0)
_SCHOOL_WE = (0.0,) * 24
_HOTEL_WD = (0.3, 0.3, 0.3, 0.3, 0.3, 0.3, 0.5, 0.7, 0.5, 0.3, 0.3, 0.3, 0.4, 0.3, 0.3, 0.3, 0.4, 0.6, 0.8, 1, 1, 0.9, 0.6, 0.4)

# template -> (weekday fractions, weekend fractions, equipment W/m2 at full use);
# the "school" template is empty during the school holidays
SCHEDULE_TEMPLATES: dict[str, tuple[tuple[float, ...], tuple[float, ...], float]] = {
    "office": (_OFFICE_WD, _OFFICE_WE, 15.0),
    "residential": (_RES_WD, _RES_WE, 4.0),
    "retail": (_RETAIL_WD, _RETAIL_WE, 13.0),
    "school": (_SCHOOL_WD, _SCHOOL_WE, 5.0),
    "hotel": (_HOTEL_WD, _HOTEL_WD, 8.0),
}
