"""What the Python function in front of a compiled function costs a call: a
cheap compiled function against the binding it passes its arguments to, and
against a plain Python function that passes its argument to that binding,
which the compiled call should cost no more than."""
from harness import case

CALLS = 10_000


@case("call overhead: saturated_vapor_pressure(t)", per_call=CALLS)
def bench_call_overhead():
    from pelorand.core.psychrometrics import saturated_vapor_pressure as compiled

    binding = compiled.__globals__["__pelorand_body"]
    temperatures = [20.0] * CALLS

    def calls(fn):
        def run():
            for t in temperatures:
                fn(t)
        return run

    scope = {"_binding": binding}
    exec("def saturated_vapor_pressure(t_c):\n    return _binding(t_c)\n", scope)  # noqa: S102
    forwarder = scope["saturated_vapor_pressure"]

    assert compiled(20.0) == binding(20.0) == forwarder(20.0)
    return calls(compiled), {"its bare binding": calls(binding), "a plain Python forwarder": calls(forwarder)}
