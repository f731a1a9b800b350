"""Industrial furnaces."""
