"""What the Python function in front of a compiled function costs a call: a
cheap compiled function against the binding it passes its arguments to."""
from harness import case

CALLS = 10_000


@case("call overhead: saturated_vapor_pressure(t)", per_call=CALLS)
def bench_call_overhead():
    from pelorand.core.psychrometrics import saturated_vapor_pressure as compiled

    binding = compiled.__closure__[0].cell_contents
    temperatures = [20.0] * CALLS

    def calls(fn):
        def run():
            for t in temperatures:
                fn(t)
        return run

    assert compiled(20.0) == binding(20.0)
    return calls(compiled), {"its bare binding": calls(binding)}
