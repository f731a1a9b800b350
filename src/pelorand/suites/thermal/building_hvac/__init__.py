"""Building HVAC: loads, energy, compliance, design."""
