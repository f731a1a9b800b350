"""Ground-source and air-source heat pumps."""
