"""Signatures and wrong-call messages for the compiled modules' functions.

Every function and method of a compiled module is a small built-in that
forwards its calls to the binding layer (``native/common/protocol.hpp``). The
built-in asks this module, the first time it needs them, for its parameters
(read from the binding layer's signature line) and for a plain Python function
with the same parameters, which it calls after a failed call so that a wrong
call (unknown keyword, missing or extra argument, an argument given twice)
gets the interpreter's own TypeError text.
"""

from __future__ import annotations

import ast
import inspect

_P = inspect.Parameter


class _Shown:
    """A default the signature line gives only as text."""

    __slots__ = ("text",)

    def __init__(self, text):
        self.text = text

    def __repr__(self):
        return self.text


def _scan(text):
    """(index, character, bracket depth) of each character of text outside quotes."""
    depth, quote, escaped = 0, None, False
    for i, ch in enumerate(text):
        if quote:
            if escaped:
                escaped = False
            elif ch == "\\":
                escaped = True
            elif ch == quote:
                quote = None
            continue
        if ch in "'\"":
            quote = ch
            continue
        if ch in ")]}":
            depth -= 1
        yield i, ch, depth
        if ch in "([{":
            depth += 1


def _split(text, sep):
    """Pieces of text between top-level occurrences of the character sep."""
    pieces, start = [], 0
    for i, ch, depth in _scan(text):
        if ch == sep and depth == 0:
            pieces.append(text[start:i])
            start = i + 1
    pieces.append(text[start:])
    return pieces


def _parameter_list(line):
    """The text between the parentheses of 'def name(...) -> ...'."""
    start = line.index("(")
    for i, ch, depth in _scan(line):
        if i > start and ch == ")" and depth == 0:
            return line[start + 1 : i]
    raise ValueError(f"unbalanced signature line: {line!r}")


def _default(text, defaults):
    if text.startswith("\\") and text[1:].isdigit():
        return defaults[int(text[1:])]
    try:
        return ast.literal_eval(text)
    except (ValueError, SyntaxError):
        return _Shown(text)


def signature(line, defaults):
    """inspect.Signature of a signature line 'def name(a: T, b: U = \\0, *, c) -> R'.

    Annotations are left out (the line's are the binding layer's types);
    defaults written \\N are defaults[N], others are read as literals.
    """
    body = _parameter_list(line).strip()
    params = []
    kind = _P.POSITIONAL_OR_KEYWORD
    if body:
        pieces = [piece.strip() for piece in _split(body, ",")]
        if "/" in pieces:
            stop = pieces.index("/")
            for piece in pieces[:stop]:
                params.append((piece, _P.POSITIONAL_ONLY))
            pieces = pieces[stop + 1 :]
        for piece in pieces:
            if piece == "*":
                kind = _P.KEYWORD_ONLY
            elif piece.startswith("**"):
                params.append((piece[2:], _P.VAR_KEYWORD))
            elif piece.startswith("*"):
                params.append((piece[1:], _P.VAR_POSITIONAL))
                kind = _P.KEYWORD_ONLY
            elif piece:
                params.append((piece, kind))
    out = []
    for piece, piece_kind in params:
        name_part, *default_part = _split(piece, "=")
        name = _split(name_part, ":")[0].strip()
        if default_part:
            default = _default("=".join(default_part).strip(), defaults)
            out.append(_P(name, piece_kind, default=default))
        else:
            out.append(_P(name, piece_kind))
    return inspect.Signature(out)


def stub(sig, name, qualname):
    """A function that does nothing, with the parameters of sig (defaults None)."""
    plain = sig.replace(
        parameters=[
            p.replace(annotation=_P.empty, default=None if p.default is not _P.empty else _P.empty)
            for p in sig.parameters.values()
        ],
        return_annotation=inspect.Signature.empty,
    )
    namespace = {}
    exec(f"def {name}{plain}:\n    pass\n", namespace)  # noqa: S102 - names come from the binding layer
    fn = namespace[name]
    fn.__qualname__ = qualname
    return fn
