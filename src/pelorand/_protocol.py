"""Python functions in front of the compiled modules' functions and methods.

Every function and method a compiled module defines with the binding layer
is replaced, when the module initialises, by a plain Python function made
here (``native/common/protocol.hpp``): it has the binding's parameters, names
and defaults, the docstring as written, the module's name, and the
annotations the module gives. So it is a function to every
tool that asks (``inspect``, ``unittest.mock`` autospec, ``pickle`` and
``copy`` by reference, weak references, ``functools.wraps``, profilers),
binds to an instance as a method does, and a wrong call gets the
interpreter's own TypeError. Its code passes its arguments on to the binding,
and every call runs it, so the call has a frame of its own; the file name of
that code names the module and class, so that a profile keeps functions of
the same name apart.

The code reads the binding as the one global name it uses, from globals of
the function's own ({"__name__": module, "__pelorand_body": binding}), as a
plain Python forwarder reads a module's global: the cheapest read there is,
and a name the interpreter's specialised calls and loads keep up with
(``fn.__globals__["__pelorand_body"] = other`` changes what calls do). The
module's namespace holds no binding.
"""

from __future__ import annotations

import builtins
import types

# The start of the file name of every compiled function's code
# (kCompiledFilePrefix of native/common/pyhelpers.hpp), which goes on with the
# function's module and class: "<compiled pelorand.core.ostivar.HeatTransferSolver>".
_FILE_PREFIX = "<compiled "
# The binding a function calls: the one global name its code reads.
_BODY = "__pelorand_body"

_POSITIONAL_ONLY, _POSITIONAL, _VAR_POSITIONAL, _KEYWORD_ONLY, _VAR_KEYWORD = range(5)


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


_MISSING = object()


def _default(text, defaults):
    if text.startswith("\\") and text[1:].isdigit():
        return defaults[int(text[1:])]
    import ast

    try:
        return ast.literal_eval(text)
    except (ValueError, SyntaxError):
        return _Shown(text)


def parameters(line, defaults):
    """(name, kind, default or _MISSING) of each parameter of a signature line
    'def name(a: T, b: U = \\0, *, c) -> R'; defaults written \\N are defaults[N],
    others are read as literals. The line's annotations are the binding layer's
    types and are left out."""
    body = _parameter_list(line).strip()
    found = []
    kind = _POSITIONAL
    if body:
        pieces = [piece.strip() for piece in _split(body, ",")]
        if "/" in pieces:
            stop = pieces.index("/")
            found += [(piece, _POSITIONAL_ONLY) for piece in pieces[:stop]]
            pieces = pieces[stop + 1 :]
        for piece in pieces:
            if piece == "*":
                kind = _KEYWORD_ONLY
            elif piece.startswith("**"):
                found.append((piece[2:], _VAR_KEYWORD))
            elif piece.startswith("*"):
                found.append((piece[1:], _VAR_POSITIONAL))
                kind = _KEYWORD_ONLY
            elif piece:
                found.append((piece, kind))
    out = []
    for piece, piece_kind in found:
        name_part, *default_part = _split(piece, "=")
        name = _split(name_part, ":")[0].strip()
        default = _default("=".join(default_part).strip(), defaults) if default_part else _MISSING
        out.append((name, piece_kind, default))
    return out


# The start of the names of the factory's parameters that carry defaults.
_DEFAULT = "__pelorand_default_"

_factories = {}


def _factory(shape):
    """The code of

        def factory(<one parameter a default>):
            def f(<parameters, their defaults the factory's arguments>):
                return __pelorand_body(<the same, passed on>)
            return f

    for a tuple of (name, kind, has a default), and the code of f within it;
    one pair a shape, shared by the functions of that shape. The factory is
    run once for each function: a function made by the interpreter's own
    instruction, with its defaults in place from the start, carries the
    version number that lets the interpreter specialise its calls (3.13 and
    later give none to a function made with types.FunctionType, nor to one
    whose __defaults__ or __kwdefaults__ were assigned afterwards)."""
    found = _factories.get(shape)
    if found is not None:
        return found
    params, passed, carried = [], [], []
    starred = False  # a '*' or '*args' is in place: later parameters are keyword-only
    for i, (name, kind, has_default) in enumerate(shape):
        if name.startswith("__pelorand") or not name.isidentifier():
            raise ValueError(f"cannot take a parameter named {name!r}")
        default = ""
        if has_default:
            carried.append(f"{_DEFAULT}{i}")
            default = f"={_DEFAULT}{i}"
        if kind == _VAR_POSITIONAL:
            params.append("*" + name)
            passed.append("*" + name)
            starred = True
        elif kind == _VAR_KEYWORD:
            params.append("**" + name)
            passed.append("**" + name)
        elif kind == _KEYWORD_ONLY:
            if not starred:
                params.append("*")
                starred = True
            params.append(name + default)
            passed.append(f"{name}={name}")
        else:
            params.append(name + default)
            passed.append(name)
            if kind == _POSITIONAL_ONLY and (i + 1 == len(shape) or shape[i + 1][1] != _POSITIONAL_ONLY):
                params.append("/")
    source = (f"def factory({', '.join(carried)}):\n"
              f"    def f({', '.join(params)}):\n"
              f"        return {_BODY}({', '.join(passed)})\n"
              f"    return f\n")
    namespace = {}
    exec(compile(source, _FILE_PREFIX + "pelorand>", "exec"), namespace)  # noqa: S102 - names checked above
    factory = namespace["factory"].__code__
    found = factory, next(c for c in factory.co_consts if isinstance(c, types.CodeType))
    _factories[shape] = found
    return found


def compiled(body, name, qualname, namespace, line, doc, defaults):
    """The Python function in front of body (a binding with the signature line
    `line`, whose \\N defaults are defaults[N]) of the module whose namespace
    is namespace."""
    params = parameters(line, defaults)
    owner = ".".join([namespace["__name__"], *qualname.split(".")[:-1]])
    factory, template = _factory(tuple((p, kind, d is not _MISSING) for p, kind, d in params))
    code = template.replace(co_name=name, co_qualname=qualname, co_filename=f"{_FILE_PREFIX}{owner}>")
    factory = factory.replace(co_consts=tuple(code if c is template else c for c in factory.co_consts))
    # Its name, qualified name and module come from its code and globals.
    scope = {"__name__": namespace["__name__"], "__builtins__": builtins, _BODY: body}
    fn = types.FunctionType(factory, scope)(*(d for _, _, d in params if d is not _MISSING))
    fn.__doc__ = doc
    return fn


def is_compiled(obj):
    """Whether obj is a function made by compiled()."""
    return (isinstance(obj, types.FunctionType) and obj.__code__.co_filename.startswith(_FILE_PREFIX)
            and obj.__code__.co_names == (_BODY,) and not obj.__code__.co_freevars)


def annotate(fn, namespace, annotations):
    """Sets fn's annotations from (name, expression) pairs, each expression
    evaluated in namespace as a module's annotations are when it is run."""
    scope = {"__builtins__": builtins}
    fn.__annotations__ = {name: eval(text, scope, namespace) for name, text in annotations}  # noqa: S307
