# Developer entry points. `make test` and `make demo` work on a fresh machine:
# they create .venv, install what pyproject.toml lists, build the C++ modules
# into the source tree (incrementally) and run.
PYTHON_BOOT := $(shell sh tools/pick_python.sh)
VENV := .venv
VPY := $(VENV)/bin/python
BUILD_DIR := build/dev
STAMP := $(VENV)/.pelorand-deps

.PHONY: setup build test sanitize test-clang demo bench wheel clean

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

# Configures a build folder (-B DIR and the build's own options follow).
CONFIGURE = $(VENV)/bin/cmake -S . -G Ninja -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV)/bin/ninja) \
	-DPython_EXECUTABLE=$(abspath $(VPY)) -DPELORAND_WERROR=$(WERROR) -DCMAKE_BUILD_TYPE=Release

build: setup
	$(CONFIGURE) -B $(BUILD_DIR) $(CXX_CHOICE) -DPELORAND_INPLACE=ON > /dev/null
	$(VENV)/bin/cmake --build $(BUILD_DIR)

test: build
	$(VPY) -m pytest -q

# $(call staged_build,DIR,CMAKE OPTIONS): the modules built out of tree in DIR
# and staged with the Python package in DIR/site, so the in-place modules stay
# as they are; STAGED_PYTEST then runs the suite against DIR/site.
define staged_build
	$(CONFIGURE) -B $(1) $(2) > /dev/null
	$(VENV)/bin/cmake --build $(1)
	rm -rf $(1)/site && mkdir -p $(1)/site
	cp -R src/pelorand $(1)/site/
	find $(1)/site \( -name '*.so' -o -name '__pycache__' \) -prune -exec rm -rf {} +
	$(VENV)/bin/cmake --install $(1) --prefix $(1)/site > /dev/null
endef
STAGED_PYTEST = $(VPY) -m pytest -q -p no:cacheprovider -c pyproject.toml --rootdir . tests

# The suite against modules built with AddressSanitizer and UBSan.
SAN_DIR := build/asan
CXX ?= c++
sanitize: setup
	$(call staged_build,$(SAN_DIR),-DPELORAND_SANITIZE=ON)
	LD_PRELOAD="$$($(CXX) -print-file-name=libasan.so) $$($(CXX) -print-file-name=libstdc++.so)" \
	ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:halt_on_error=1 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	PYTHONPATH=$(abspath $(SAN_DIR)/site) $(STAGED_PYTEST)

# The suite against modules built by clang: zig's, from PyPI (pinned in
# pyproject.toml's clang-tools), so no system compiler is needed. CMake takes
# a compiler path, hence the wrapper. -mcpu=baseline keeps zig from tuning the
# code to the machine that builds it. Zig keys its cache of libc++ and the C
# runtime by its own install path, so a new .venv starts cold anyway: the
# cache lives with the build, not growing in $HOME.
CLANG_DIR := build/clang
ZIG_CXX := $(CLANG_DIR)/zig-c++
$(ZIG_CXX): $(STAMP) pyproject.toml
	$(VPY) -m pip install --quiet $$($(VPY) tools/requirements.py clang-tools)
	mkdir -p $(@D)
	printf '#!/bin/sh\nexport ZIG_GLOBAL_CACHE_DIR="%s"\nexec "%s" -m ziglang c++ -mcpu=baseline "$$@"\n' \
		"$(abspath $(CLANG_DIR))/zig-cache" "$(abspath $(VPY))" > $@
	chmod +x $@

test-clang: setup $(ZIG_CXX)
	$(call staged_build,$(CLANG_DIR),-DCMAKE_CXX_COMPILER=$(abspath $(ZIG_CXX)) -DPELORAND_TEST_HELPERS=ON)
	PYTHONPATH=$(abspath $(CLANG_DIR)/site) $(STAGED_PYTEST)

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
