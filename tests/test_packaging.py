"""The build as pip and the Makefile run it: what a wheel contains, and the
compiler and warning settings a user gives the Makefile."""

import os
import pathlib
import re
import shlex
import shutil
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[1]


def configured(build_dir, *options):
    """Configures the build in `build_dir`; returns a function that runs a
    ninja tool there (`ninja -t NAME ARGS`) and gives its output."""
    cmake = shutil.which("cmake", path=str(pathlib.Path(sys.executable).parent)) or shutil.which("cmake")
    ninja = shutil.which("ninja", path=str(pathlib.Path(sys.executable).parent)) or shutil.which("ninja")
    if not (cmake and ninja):
        pytest.skip("cmake and ninja are needed to configure the build")
    subprocess.run([cmake, "-S", str(ROOT), "-B", str(build_dir), "-G", "Ninja", f"-DCMAKE_MAKE_PROGRAM={ninja}",
                    f"-DPython_EXECUTABLE={sys.executable}", *options],
                   check=True, capture_output=True)
    return lambda *tool: subprocess.run([ninja, "-C", str(build_dir), "-t", *tool], check=True, capture_output=True,
                                        text=True).stdout


def targets(build_dir, *options):
    listing = configured(build_dir, *options)("targets", "all")
    return {line.split(":")[0] for line in listing.splitlines()}


def test_the_test_only_extension_is_not_built_for_a_wheel(tmp_path):
    wheel = targets(tmp_path / "wheel")
    assert "loads" in wheel and "_commoncheck" not in wheel
    assert "_commoncheck" in targets(tmp_path / "dev", "-DPELORAND_INPLACE=ON")


@pytest.mark.parametrize("options, stripped", [((), True), (("-DPELORAND_SANITIZE=ON",), False)],
                         ids=["release", "sanitizer"])
def test_only_release_modules_are_stripped(tmp_path, options, stripped):
    ninja_tool = configured(tmp_path, "-DCMAKE_BUILD_TYPE=Release", *options)
    link = ninja_tool("commands", "loads").splitlines()[-1]
    assert "loads" in link and ("-Wl,-s" in link.split()) == stripped


def make(*args, project=ROOT, **env):
    """`make` in the project (or a copy of it) as a user runs it, with `env`
    added to an environment cleared of what an outer make, a sanitizer run or
    the caller's shell would pass down."""
    passed_down = {"MAKEFLAGS", "MAKELEVEL", "MFLAGS", "LD_PRELOAD", "CXX", "CI", "WERROR"}
    base = {k: v for k, v in os.environ.items() if k not in passed_down}
    if not shutil.which("make"):
        pytest.skip("make is needed")
    return subprocess.run(["make", "--no-print-directory", "-C", str(project), *args], env={**base, **env},
                          capture_output=True, text=True)


def checkout_copy(where):
    """The project's sources copied to `where`, as a fresh checkout has them."""
    shutil.copytree(ROOT, where, ignore=shutil.ignore_patterns(
        ".git", ".venv*", "build", "dist", "*.so", "__pycache__", ".pytest_cache"))
    return where


def cached_compiler(build_dir):
    cache = (build_dir / "CMakeCache.txt").read_text()
    return dict(re.findall(r"^(CMAKE_CXX_COMPILER(?:_ARG1)?):[A-Z]+=(.*)$", cache, re.M))


def system_cxx():
    cxx = shutil.which("c++") or shutil.which("g++")
    if not cxx:
        pytest.skip("a C++ compiler named c++ or g++ is needed")
    return cxx


def test_a_compiler_named_with_its_arguments_is_the_builds(tmp_path):
    cxx = system_cxx()
    build_dir = tmp_path / "dev"
    # From the environment, as `export CXX="ccache g++"` leaves it.
    named = make("configure", f"BUILD_DIR={build_dir}", CXX=f"{cxx} -DPELORAND_NAMED_WITH_ARGUMENTS")
    assert named.returncode == 0, named.stdout + named.stderr
    compiler = cached_compiler(build_dir)
    assert os.path.realpath(compiler["CMAKE_CXX_COMPILER"]) == os.path.realpath(cxx)
    assert compiler["CMAKE_CXX_COMPILER_ARG1"].split() == ["-DPELORAND_NAMED_WITH_ARGUMENTS"]
    # A compiler named later, on the command line, replaces it in the same folder.
    renamed = make("configure", f"BUILD_DIR={build_dir}", f"CXX={cxx}")
    assert renamed.returncode == 0, renamed.stdout + renamed.stderr
    assert cached_compiler(build_dir).get("CMAKE_CXX_COMPILER_ARG1", "").split() == []
    # Naming none keeps the folder's.
    assert make("configure", f"BUILD_DIR={build_dir}").returncode == 0
    assert os.path.realpath(cached_compiler(build_dir)["CMAKE_CXX_COMPILER"]) == os.path.realpath(cxx)


@pytest.mark.parametrize("broken", ["{cxx} -m46", "{true}"], ids=["misspelt-option", "not-a-compiler"])
@pytest.mark.parametrize("named_after", ["{cxx}", None], ids=["named-again", "none-named"])
def test_a_folder_recovers_from_a_compiler_name_that_failed(tmp_path, broken, named_after):
    cxx = system_cxx()
    true = shutil.which("true") or pytest.skip("a `true` program is needed")
    build_dir = tmp_path / "dev"
    assert make("configure", f"BUILD_DIR={build_dir}", CXX=cxx).returncode == 0
    # The failed configure leaves the broken compiler in CMake's cache.
    assert make("configure", f"BUILD_DIR={build_dir}", CXX=broken.format(cxx=cxx, true=true)).returncode != 0
    # Whether the working compiler is named again or none is, the next run
    # configures with a working one.
    again = make("configure", f"BUILD_DIR={build_dir}", **({"CXX": named_after.format(cxx=cxx)} if named_after else {}))
    assert again.returncode == 0, again.stdout + again.stderr
    compiler = cached_compiler(build_dir)
    assert os.path.realpath(compiler["CMAKE_CXX_COMPILER"]) != os.path.realpath(true)
    assert compiler.get("CMAKE_CXX_COMPILER_ARG1", "").split() == []


@pytest.fixture
def checkout_with_a_space(tmp_path):
    return checkout_copy(tmp_path / "two words" / "pelorand")


@pytest.mark.parametrize("target", ["test", "demo", "bench", "sanitize", "test-clang", "wheel", "test-debian",
                                    "clean"])
def test_every_target_keeps_a_path_with_a_space_whole(checkout_with_a_space, target):
    dry_run = make("-n", target, project=checkout_with_a_space)
    assert dry_run.returncode == 0, dry_run.stderr
    words = shlex.split(dry_run.stdout, comments=True)
    assert [word for word in words if "words/pelorand" in word and "/two words/pelorand" not in word] == []


def test_a_checkout_whose_path_has_a_space_builds(checkout_with_a_space):
    venv = pathlib.Path(sys.prefix)
    if not (venv / "bin" / "ninja").exists():
        pytest.skip("runs in the environment `make setup` makes")
    # The suite's own environment, seen at the checkout's path and taken as
    # it is (-o: never set up again).
    (checkout_with_a_space / ".venv").symlink_to(venv)
    in_checkout = dict(project=checkout_with_a_space)
    setup_done = ("-o", ".venv/.pelorand-deps")
    configured = make(*setup_done, "configure", **in_checkout)
    assert configured.returncode == 0, configured.stdout + configured.stderr
    # One small module is enough to show the build runs there.
    build_dir = checkout_with_a_space / "build" / "dev"
    subprocess.run([venv / "bin" / "cmake", "-DPELORAND_MODULES=_commoncheck", build_dir], check=True,
                   capture_output=True)
    built = make(*setup_done, "build", **in_checkout)
    assert built.returncode == 0, built.stdout + built.stderr
    assert list((checkout_with_a_space / "src" / "pelorand").glob("_commoncheck.*"))


def mounted_under(path):
    """The mount points under `path`, from /proc/mounts (which writes a space
    in a path as \\040)."""
    points = [line.split()[1] for line in pathlib.Path("/proc/mounts").read_text().splitlines()]
    decoded = [re.sub(r"\\([0-7]{3})", lambda m: chr(int(m.group(1), 8)), point) for point in points]
    return [point for point in decoded if point == str(path) or point.startswith(f"{path}/")]


def chroot_able(root):
    """A root that chroot can run the Debian root's command line in: sh and
    env with the libraries they load, and what debian_root.sh copies in."""
    for program in ("/bin/sh", "/usr/bin/env"):
        listing = subprocess.run(["ldd", program], capture_output=True, text=True, check=True).stdout
        for path in [program, *re.findall(r"(/\S+) \(0x", listing)]:
            (root / path.lstrip("/")).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy(os.path.realpath(path), root / path.lstrip("/"))
    for folder in ("proc", "dev", "etc/ssl/certs"):
        (root / folder).mkdir(parents=True, exist_ok=True)
    (root / ".complete").touch()
    return root


def test_the_debian_root_tests_the_project_as_it_stands(tmp_path):
    if os.geteuid() != 0 or not all(map(shutil.which, ("chroot", "ldd", "mount", "mountpoint"))):
        pytest.skip("needs root, chroot, ldd and util-linux's mount tools")
    if not os.path.exists("/etc/ssl/certs/ca-certificates.crt"):
        pytest.skip("debian_root.sh passes the machine's certificates on")
    work = tmp_path / "two words"
    root = chroot_able(work / "debian")
    project = work / "project"
    (project / "tests").mkdir(parents=True)
    for name in ("test_kept.py", "test_deleted.py"):
        (project / "tests" / name).touch()
    (project / "build").mkdir()
    (project / "build" / "host-only").touch()

    unsanitized = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}

    def in_root(script):
        run = subprocess.run(["sh", ROOT / "tools" / "debian_root.sh", "run", root, "sh", "-c", script], cwd=project,
                             env=unsanitized, capture_output=True, text=True)
        assert run.returncode == 0, run.stderr
        return run.stdout.split()

    try:
        # What the root makes of the project (its environments, its builds) stays.
        assert in_root("echo tests/*; : > .venv-3.15; : > build") == ["tests/test_deleted.py", "tests/test_kept.py"]
        (project / "tests" / "test_deleted.py").unlink()
        # As a run killed before it could clean up leaves it.
        subprocess.run(["mount", "-t", "tmpfs", "leftover", root / "proc"], check=True)
        assert in_root("echo * .venv* tests/*") == ["build", "tests", ".venv-3.15", "tests/test_kept.py"]
        assert mounted_under(root) == []
    finally:
        for point in reversed(mounted_under(root)):
            subprocess.run(["umount", "-l", point])


@pytest.mark.parametrize("ci, werror", [("true", "ON"), ("True", "ON"), ("TRUE", "ON"), ("1", "ON"), ("Yes", "ON"),
                                        ("false", "OFF"), ("0", "OFF"), ("", "OFF")])
def test_ci_services_make_warnings_fatal_whatever_case_they_use(ci, werror):
    dry_run = make("-n", "build", CI=ci)
    assert dry_run.returncode == 0, dry_run.stderr
    assert f"-DPELORAND_WERROR={werror}" in dry_run.stdout


NO_RUNTIME = ("make sanitize: {compiler} has no shared AddressSanitizer runtime (libasan.so); "
              "install it with the compiler's sanitizer libraries, or build with CXX=g++")
UNLOADABLE_RUNTIME = ("make sanitize: {libraries}/libasan.so cannot be preloaded, having a space or colon in its "
                      "path; install the compiler where its path has neither, or build with CXX=g++")


@pytest.mark.parametrize("libraries, installed, said", [("runtimes", [], NO_RUNTIME),
                                                        ("my runtimes", ["libasan.so"], UNLOADABLE_RUNTIME)],
                         ids=["without-runtime", "runtime-path-with-a-space"])
def test_sanitize_stops_before_building_with_a_runtime_it_cannot_preload(tmp_path, libraries, installed, said):
    # A working compiler whose library files are those in `libraries`: it
    # echoes the bare name of any other, as one without its sanitizer
    # libraries installed answers.
    libraries = tmp_path / libraries
    libraries.mkdir()
    for name in installed:
        (libraries / name).touch()
    compiler = tmp_path / "c++-with-own-libraries"
    compiler.write_text('#!/bin/sh\nfor a in "$@"; do case "$a" in -print-file-name=*) name=${a#-print-file-name=}; '
                        f'if [ -e "{libraries}/$name" ]; then echo "{libraries}/$name"; else echo "$name"; fi; '
                        'exit 0;; esac; done\n'
                        f'exec "{system_cxx()}" "$@"\n')
    compiler.chmod(0o755)
    run = make("sanitize", f"SAN_DIR={tmp_path / 'asan'}", f"CXX={compiler}")
    assert run.returncode != 0
    stderr = [line for line in run.stderr.splitlines() if not line.startswith(("make:", "make["))]
    assert stderr == [said.format(compiler=compiler, libraries=libraries)]
    assert "Building" not in run.stdout and not list(tmp_path.glob("asan/**/*.o"))
