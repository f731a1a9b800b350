"""Core physics: conduction solver, vial heat transfer and shared physical services."""
