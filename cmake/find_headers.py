"""Print the Eigen and Boost include folders shipped by their PyPI wheels, as a CMake list."""
import pathlib
import site
import sys
import sysconfig


def _candidates():
    seen = []
    for p in [sysconfig.get_paths()["purelib"], sysconfig.get_paths()["platlib"], *site.getsitepackages(), *sys.path]:
        if p and p not in seen:
            seen.append(p)
    return [pathlib.Path(p) for p in seen]


def _find(relative):
    for base in _candidates():
        hit = base / relative
        if hit.exists():
            return hit
    return None


def main():
    eigen = _find("cmeel.prefix/include/eigen3")
    if eigen is None:
        sys.exit("Eigen headers not found: pip install cmeel-eigen")
    try:
        import boost_headers
    except ImportError:
        sys.exit("Boost headers not found: pip install boost-headers")
    boost = pathlib.Path(boost_headers.__file__).parent / "include"
    print(f"{eigen.as_posix()};{boost.as_posix()}", end="")


if __name__ == "__main__":
    main()
