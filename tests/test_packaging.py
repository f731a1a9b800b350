"""What a wheel contains: the build as pip runs it (no developer options)."""

import pathlib
import shutil
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[1]


def targets(build_dir, *options):
    cmake = shutil.which("cmake", path=str(pathlib.Path(sys.executable).parent)) or shutil.which("cmake")
    ninja = shutil.which("ninja", path=str(pathlib.Path(sys.executable).parent)) or shutil.which("ninja")
    if not (cmake and ninja):
        pytest.skip("cmake and ninja are needed to configure the build")
    subprocess.run([cmake, "-S", str(ROOT), "-B", str(build_dir), "-G", "Ninja", f"-DCMAKE_MAKE_PROGRAM={ninja}",
                    f"-DPython_EXECUTABLE={sys.executable}", *options],
                   check=True, capture_output=True)
    listing = subprocess.run([ninja, "-C", str(build_dir), "-t", "targets", "all"], check=True, capture_output=True,
                             text=True).stdout
    return {line.split(":")[0] for line in listing.splitlines()}


def test_the_test_only_extension_is_not_built_for_a_wheel(tmp_path):
    wheel = targets(tmp_path / "wheel")
    assert "loads" in wheel and "_commoncheck" not in wheel
    assert "_commoncheck" in targets(tmp_path / "dev", "-DPELORAND_INPLACE=ON")
