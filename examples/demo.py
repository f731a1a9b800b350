"""A short walk through pelorand's main calculations on packaged data.

Each step lives in examples/steps/sNN_*.py with a TITLE and a run(); they run
in file-name order.
"""
import importlib.util
import pathlib


def main():
    steps = sorted((pathlib.Path(__file__).parent / "steps").glob("s[0-9]*.py"))
    for path in steps:
        spec = importlib.util.spec_from_file_location(path.stem, path)
        step = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(step)
        print()
        print(step.TITLE)
        print("-" * len(step.TITLE))
        step.run()


if __name__ == "__main__":
    main()
