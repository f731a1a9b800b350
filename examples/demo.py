"""A short walk through pelorand's main calculations on packaged data.

Each step lives in examples/steps/sNN_*.py with a TITLE and a run(); they run
in file-name order.
"""
import importlib
import pathlib
import sys

STEPS = pathlib.Path(__file__).parent / "steps"


def main():
    sys.path.insert(0, str(STEPS))
    for path in sorted(STEPS.glob("s[0-9]*.py")):
        step = importlib.import_module(path.stem)
        print()
        print(step.TITLE)
        print("-" * len(step.TITLE))
        step.run()


if __name__ == "__main__":
    main()
