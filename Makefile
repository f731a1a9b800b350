# Developer entry points. `make test` and `make demo` work on a fresh machine:
# they create .venv, install what pyproject.toml lists, build the C++ modules
# into the source tree (incrementally) and run.
PYTHON_BOOT := $(shell sh tools/pick_python.sh)
VENV := .venv
VPY := $(VENV)/bin/python
BUILD_DIR := build/dev
STAMP := $(VENV)/.pelorand-deps

# Every path in a recipe is quoted, so a checkout whose path has spaces
# builds. $(call abs,PATH) makes PATH absolute as one path, spaces and all
# (make's abspath takes each word for a path of its own).
abs = $(if $(filter /%,$(firstword $(1))),$(1),$(CURDIR)/$(1))

.PHONY: setup configure build test sanitize test-clang test-debian demo bench wheel clean

setup: $(STAMP)

$(STAMP): pyproject.toml tools/requirements.py
	test -x "$(VPY)" || "$(PYTHON_BOOT)" -m venv "$(VENV)"
	"$(VPY)" -m pip install --quiet --upgrade pip
	"$(VPY)" tools/requirements.py > "$(VENV)/requirements.txt"
	"$(VPY)" -m pip install --quiet -r "$(VENV)/requirements.txt"
	# Make the source tree importable from the environment (the compiled
	# modules are built next to their Python packages). A .pth line is one
	# path, spaces and all.
	"$(VPY)" -c "import pathlib, sysconfig; pathlib.Path(sysconfig.get_paths()['purelib'], 'pelorand-dev.pth').write_text(str(pathlib.Path('src').resolve()) + '\n')"
	touch "$@"

# Compiler warnings stop the build in CI (CI set to true, 1 or yes in any
# case, as CI services set it, or WERROR=ON), where the compilers are the ones
# the project is checked with; elsewhere a newer or other compiler's warning
# is only printed.
lower = $(subst A,a,$(subst E,e,$(subst R,r,$(subst S,s,$(subst T,t,$(subst U,u,$(subst Y,y,$(1))))))))
WERROR ?= $(if $(filter true 1 yes,$(call lower,$(CI))),ON,OFF)

# $(call configure,DIR,CMAKE OPTIONS): configures a build folder with the
# compiler CXX names, as CMake takes it from the environment ("g++",
# "ccache g++", "g++ -m64"), also in a folder configured before with another
# one (tools/configure.py).
configure = "$(VPY)" tools/configure.py "$(1)" -G Ninja "-DCMAKE_MAKE_PROGRAM=$(call abs,$(VENV)/bin/ninja)" \
	"-DPython_EXECUTABLE=$(call abs,$(VPY))" -DPELORAND_WERROR=$(WERROR) -DCMAKE_BUILD_TYPE=Release $(2)

configure: setup
	$(call configure,$(BUILD_DIR),-DPELORAND_INPLACE=ON)

build: configure
	"$(VENV)/bin/cmake" --build "$(BUILD_DIR)"

test: build
	"$(VPY)" -m pytest -q

# $(call staged_build,DIR): the modules built out of tree in DIR (configured
# there first) and staged with the Python package in DIR/site, so the
# in-place modules stay as they are; STAGED_PYTEST then runs the suite
# against DIR/site.
define staged_build
	"$(VENV)/bin/cmake" --build "$(1)"
	rm -rf "$(1)/site" && mkdir -p "$(1)/site"
	cp -R src/pelorand "$(1)/site/"
	find "$(1)/site" \( -name '*.so' -o -name '__pycache__' \) -prune -exec rm -rf {} +
	"$(VENV)/bin/cmake" --install "$(1)" --prefix "$(1)/site" > /dev/null
endef
STAGED_PYTEST = "$(VPY)" -m pytest -q -p no:cacheprovider -c pyproject.toml --rootdir . tests

# The suite against modules built with AddressSanitizer and UBSan, by GCC or
# clang, whichever CXX names. Python is started with the compiler's shared
# sanitizer runtime preloaded; a compiler without one stops the target before
# it builds anything, saying what is missing.
SAN_DIR := build/asan
sanitize: setup
	$(call configure,$(SAN_DIR),-DPELORAND_SANITIZE=ON)
	"$(VPY)" tools/sanitizer_runtime.py "$(SAN_DIR)" > "$(SAN_DIR)/preload"
	$(call staged_build,$(SAN_DIR))
	LD_PRELOAD="$$(cat "$(SAN_DIR)/preload")" \
	ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:halt_on_error=1 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	PYTHONPATH="$(call abs,$(SAN_DIR)/site)" $(STAGED_PYTEST)

# The suite against modules built by clang: zig's, from PyPI (pinned in
# pyproject.toml's clang-tools), so no system compiler is needed. CMake takes
# a compiler path, hence the wrapper. -mcpu=baseline keeps zig from tuning the
# code to the machine that builds it. Zig keys its cache of libc++ and the C
# runtime by its own install path, so a new .venv starts cold anyway: the
# cache lives with the build, not growing in $HOME.
CLANG_DIR := build/clang
ZIG_CXX := $(CLANG_DIR)/zig-c++
$(ZIG_CXX): $(STAMP) pyproject.toml
	"$(VPY)" -m pip install --quiet $$("$(VPY)" tools/requirements.py clang-tools)
	mkdir -p "$(@D)"
	printf '#!/bin/sh\nexport ZIG_GLOBAL_CACHE_DIR="%s"\nexec "%s" -m ziglang c++ -mcpu=baseline "$$@"\n' \
		"$(call abs,$(CLANG_DIR))/zig-cache" "$(call abs,$(VPY))" > "$@"
	chmod +x "$@"

test-clang: setup $(ZIG_CXX)
	$(call configure,$(CLANG_DIR),"-DCMAKE_CXX_COMPILER=$(call abs,$(ZIG_CXX))" -DPELORAND_TEST_HELPERS=ON)
	$(call staged_build,$(CLANG_DIR))
	PYTHONPATH="$(call abs,$(CLANG_DIR)/site)" $(STAGED_PYTEST)

# The suite on the Pythons and the GCC of Debian testing: `make test` on
# Python 3.14 with GCC 16, and the clang build's suite on Python 3.15, in a
# copy of the project inside a Debian testing root that debootstrap makes in
# build/debian (tools/debian_root.sh). Needs root: debootstrap, chroot, mount.
DEBIAN_ROOT := build/debian
test-debian:
	sh tools/debian_root.sh create "$(DEBIAN_ROOT)"
	sh tools/debian_root.sh run "$(DEBIAN_ROOT)" make test PYTHON_BOOT=python3.14 WERROR=$(WERROR)
	sh tools/debian_root.sh run "$(DEBIAN_ROOT)" make test-clang PYTHON_BOOT=python3.15 VENV=.venv-3.15 WERROR=$(WERROR)

demo: build
	"$(VPY)" examples/demo.py

bench: build
	"$(VPY)" benchmarks/run.py

# A real wheel through scikit-build-core, as `pip install .` builds it.
wheel: setup
	"$(VPY)" -m pip wheel . --no-deps -w dist

clean:
	-sh tools/debian_root.sh release "$(DEBIAN_ROOT)" 2>/dev/null
	rm -rf build dist
	find src -name '*.so' -delete -o -name '*.pyd' -delete
