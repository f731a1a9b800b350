"""Packaged engineering tables and their loader."""
