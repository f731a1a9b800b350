"""Print the libraries `make sanitize` preloads into Python for a configured
sanitizer build folder: the compiler's shared AddressSanitizer runtime and
the C++ standard library the modules use.

    sanitizer_runtime.py BUILD_DIR

Python itself carries no sanitizer runtime, so the instrumented modules need
the shared one loaded first. GCC's is libasan.so, with UBSan's runtime
linked to each module; clang's is libclang_rt.asan-<arch>.so, which also
carries UBSan's, and the modules link it with -shared-libsan. A compiler
without a shared runtime cannot run the suite, nor one whose runtime's path
LD_PRELOAD cannot carry: then one line says what is missing, on standard
error, and the exit status is 1, before anything is built.
"""
import pathlib
import re
import shlex
import subprocess
import sys


def cached_compiler(build_dir):
    """The compiler command the folder was configured with (CMake keeps the
    arguments given with it, as in CXX="ccache g++", in a second entry)."""
    cache = (pathlib.Path(build_dir) / "CMakeCache.txt").read_text(encoding="utf-8", errors="replace")
    entries = dict(re.findall(r"^(CMAKE_CXX_COMPILER(?:_ARG1)?):[A-Z]+=(.*)$", cache, re.M))
    return [entries["CMAKE_CXX_COMPILER"], *shlex.split(entries.get("CMAKE_CXX_COMPILER_ARG1", ""))]


def ask(compiler, *args, stdin=None):
    result = subprocess.run([*compiler, *args], input=stdin, capture_output=True, text=True)
    return result.stdout.strip() if result.returncode == 0 else ""


def find_library(compiler, name):
    """The absolute path the compiler gives for a library, or None (it echoes
    the bare name back when it has none)."""
    path = ask(compiler, f"-print-file-name={name}")
    return path if path and pathlib.Path(path).is_absolute() and pathlib.Path(path).exists() else None


def preload(compiler):
    macros = ask(compiler, "-x", "c++", "-E", "-dM", "-", stdin="#include <cstddef>\n")
    name = " ".join(compiler)
    if not macros:
        raise LookupError(f"make sanitize: {name} did not answer which compiler it is; build with CXX=g++")
    if "__clang__" in macros:
        arch = (ask(compiler, "-dumpmachine") or "x86_64").split("-")[0]
        wanted = f"libclang_rt.asan-{arch}.so"
        runtime = find_library(compiler, wanted)
        if runtime is None:
            runtime_dir = ask(compiler, "-print-runtime-dir")
            candidate = pathlib.Path(runtime_dir, "libclang_rt.asan.so") if runtime_dir else None
            runtime = str(candidate) if candidate is not None and candidate.exists() else None
    else:
        wanted = "libasan.so"
        runtime = find_library(compiler, wanted)
    if runtime is None:
        raise LookupError(f"make sanitize: {name} has no shared AddressSanitizer runtime ({wanted}); "
                          "install it with the compiler's sanitizer libraries, or build with CXX=g++")
    stdlib = "libc++.so.1" if "_LIBCPP_VERSION" in macros else "libstdc++.so.6"
    libraries = [runtime] + [path for path in [find_library(compiler, stdlib)] if path]
    # The dynamic loader splits LD_PRELOAD at spaces and colons, with no way
    # to escape them.
    for path in libraries:
        if any(separator in path for separator in " \t:"):
            raise LookupError(f"make sanitize: {path} cannot be preloaded, having a space or colon in its path; "
                              "install the compiler where its path has neither, or build with CXX=g++")
    return libraries


def main(argv):
    if len(argv) != 2:
        sys.exit("usage: sanitizer_runtime.py BUILD_DIR")
    try:
        print(" ".join(preload(cached_compiler(argv[1]))))
    except LookupError as error:
        print(error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
