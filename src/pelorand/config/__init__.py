"""Configuration and standards tables."""
