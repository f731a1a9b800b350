"""The running interpreter's own error messages, for compiled code that fails
as one of Python's operations does: their wording changes between versions
(3.14 says "division by zero" for every float division and "expected a
positive input, got -2.0" for ``math.log(-2.0)``)."""


def message_of(operation) -> str:
    """The message of the error ``operation()`` raises, e.g. ``message_of(lambda: math.log(-2.0))``."""
    try:
        operation()
    except Exception as error:  # noqa: BLE001 - any error's message
        return str(error)
    raise AssertionError("the operation did not fail")


FLOAT_DIVISION_BY_ZERO = message_of(lambda: 1.0 / 0.0)
