"""Thermal suites: buildings, furnaces, heat pumps."""
