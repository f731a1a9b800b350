"""Pharmaceutical process suites."""
