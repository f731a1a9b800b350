"""Configure a CMake build folder for the Makefile's targets.

    configure.py BUILD_DIR [CMAKE OPTION ...]

The compiler is the one the user names in CXX, taken as CMake itself takes
it from the environment: a program with the arguments it needs ("g++",
"ccache g++", "g++ -m64", "clang++ -stdlib=libc++"). CMake reads CXX only
when it first configures a folder and keeps the compiler it found from then
on, so a folder configured before with another named compiler is configured
afresh. Without CXX a folder keeps the compiler it has. Options that name
the compiler themselves (-DCMAKE_CXX_COMPILER=..., the clang build's) leave
CXX aside, as CMake does.

A configure that fails with a new compiler (a misspelt or broken one) has
already written it into CMake's cache, so the folder is then configured
afresh the next time, whichever compiler is named, or none.

CMake's output is kept quiet unless it fails.
"""
import os
import pathlib
import shutil
import subprocess
import sys

# Where the folder notes the CXX its last successful configure took.
NAMED_COMPILER_FILE = ".pelorand-cxx"


def cmake_program():
    here = str(pathlib.Path(sys.executable).parent)
    return shutil.which("cmake", path=here) or shutil.which("cmake") or "cmake"


def main(argv):
    if len(argv) < 2:
        sys.exit("usage: configure.py BUILD_DIR [CMAKE OPTION ...]")
    build_dir = pathlib.Path(argv[1])
    options = argv[2:]
    named = os.environ.get("CXX", "").strip()
    compiler_in_options = any(o.startswith("-DCMAKE_CXX_COMPILER=") for o in options)
    note = build_dir / NAMED_COMPILER_FILE
    configured = (build_dir / "CMakeCache.txt").exists()
    recorded = note.read_text(encoding="utf-8") if note.exists() else None

    command = [cmake_program(), "-S", ".", "-B", str(build_dir), *options]
    renamed = bool(named) and not compiler_in_options and named != recorded
    fresh = configured and (recorded is None or renamed)
    if fresh:
        command.append("--fresh")
    if fresh or not configured:
        # CMake caches the compiler it tries before it knows whether it
        # works, so the note goes until this run succeeds: a failed or
        # interrupted one leaves the folder to be configured afresh. A run
        # with the cached compiler keeps it (a mistake in CMakeLists.txt
        # costs no rebuild from scratch).
        note.unlink(missing_ok=True)
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        sys.stdout.write(result.stdout)
        return result.returncode
    if named and not compiler_in_options:
        recorded = named
    elif fresh or not configured:
        recorded = ""  # CMake's own choice of compiler
    note.write_text(recorded, encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
