# Developer entry points. `make test` and `make demo` work on a fresh machine:
# they create .venv, install what pyproject.toml lists, build the C++ modules
# into the source tree (incrementally) and run.
PYTHON_BOOT := $(shell sh tools/pick_python.sh)
VENV := .venv
VPY := $(VENV)/bin/python
BUILD_DIR := build/dev
STAMP := $(VENV)/.pelorand-deps

.PHONY: setup build test sanitize demo bench wheel clean

setup: $(STAMP)

$(STAMP): pyproject.toml tools/requirements.py
	test -x $(VPY) || $(PYTHON_BOOT) -m venv $(VENV)
	$(VPY) -m pip install --quiet --upgrade pip
	$(VPY) tools/requirements.py > $(VENV)/requirements.txt
	$(VPY) -m pip install --quiet -r $(VENV)/requirements.txt
	# Make the source tree importable from the environment (the compiled
	# modules are built next to their Python packages).
	$(VPY) -c "import pathlib, sysconfig; pathlib.Path(sysconfig.get_paths()['purelib'], 'pelorand-dev.pth').write_text(str(pathlib.Path('src').resolve()) + '\n')"
	touch $@

# Compiler warnings stop the build in CI (CI=true in the environment, or
# WERROR=ON), where the compilers are the ones the project is checked with;
# elsewhere a newer or other compiler's warning is only printed.
WERROR ?= $(if $(filter true 1 yes,$(CI)),ON,OFF)
# A compiler named in the environment or on the command line (CXX=clang++-19)
# is the build's, also in a build folder configured before with another one.
ifneq ($(filter environment command line,$(origin CXX)),)
CXX_CHOICE := -DCMAKE_CXX_COMPILER=$(CXX)
endif

build: setup
	$(VENV)/bin/cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV)/bin/ninja) $(CXX_CHOICE) \
		-DPython_EXECUTABLE=$(abspath $(VPY)) -DPELORAND_INPLACE=ON -DPELORAND_WERROR=$(WERROR) -DCMAKE_BUILD_TYPE=Release > /dev/null
	$(VENV)/bin/cmake --build $(BUILD_DIR)

test: build
	$(VPY) -m pytest -q

# The suite against modules built with AddressSanitizer and UBSan, staged with
# the Python package in build/asan/site (the in-place modules stay as they are).
SAN_DIR := build/asan
SAN_SITE := $(SAN_DIR)/site
CXX ?= c++
sanitize: setup
	$(VENV)/bin/cmake -S . -B $(SAN_DIR) -G Ninja -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV)/bin/ninja) \
		-DPython_EXECUTABLE=$(abspath $(VPY)) -DPELORAND_SANITIZE=ON -DPELORAND_WERROR=$(WERROR) -DCMAKE_BUILD_TYPE=Release > /dev/null
	$(VENV)/bin/cmake --build $(SAN_DIR)
	rm -rf $(SAN_SITE) && mkdir -p $(SAN_SITE)
	cp -R src/pelorand $(SAN_SITE)/
	find $(SAN_SITE) \( -name '*.so' -o -name '__pycache__' \) -prune -exec rm -rf {} +
	$(VENV)/bin/cmake --install $(SAN_DIR) --prefix $(SAN_SITE) > /dev/null
	LD_PRELOAD="$$($(CXX) -print-file-name=libasan.so) $$($(CXX) -print-file-name=libstdc++.so)" \
	ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:halt_on_error=1 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	PYTHONPATH=$(abspath $(SAN_SITE)) $(VPY) -m pytest -q -p no:cacheprovider \
		-c pyproject.toml --rootdir . tests

demo: build
	$(VPY) examples/demo.py

bench: build
	$(VPY) benchmarks/run.py

# A real wheel through scikit-build-core, as `pip install .` builds it.
wheel: setup
	$(VPY) -m pip wheel . --no-deps -w dist

clean:
	rm -rf build dist
	find src -name '*.so' -delete -o -name '*.pyd' -delete
