"""Freeze-drying (lyophilisation) process models."""
