"""Registry of benchmark cases (see run.py)."""
CASES = []


def case(name):
    def register(fn):
        CASES.append((name, fn))
        return fn
    return register
