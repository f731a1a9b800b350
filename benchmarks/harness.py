"""Registry of benchmark cases (see run.py)."""
CASES = []


def case(name, median_of=None, per_call=None):
    """Register a case. ``median_of``: time each call on its own and report the
    median of that many calls, ours and the others taken in turn (for calls
    long enough to time one by one); otherwise the best of repeated samples.
    ``per_call``: each timed function makes that many calls of a cheap
    function; the line gives nanoseconds a call and the difference."""
    def register(fn):
        fn.median_of = median_of
        fn.per_call = per_call
        CASES.append((name, fn))
        return fn
    return register
