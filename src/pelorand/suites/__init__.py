"""Engineering suites."""
