# The user's entry: `make` builds the Release programs, `make install` installs
# them (PREFIX, DESTDIR), `make deb` makes a Debian package of them; `make test`
# builds everything with the sanitizers and runs every test, then each fuzz
# target for a few seconds; `make demo` runs the door on the bundled demo BBS;
# `make fuzz FUZZ_SECONDS=600` fuzzes longer.
BUILD     ?= build
JOBS      ?= $(shell nproc)
CMAKE_ARGS ?=
MAKEFLAGS += --no-print-directory

# The Release build has a folder of its own, so that it and the sanitizer
# build never share a cache.
RELEASE ?= build-release
PREFIX  ?= /usr/local
DESTDIR ?=

# The fuzz targets are built with clang and libFuzzer in a folder of their own.
FUZZ_BUILD   ?= build-fuzz
FUZZ_SMOKE   ?= 3
FUZZ_SECONDS ?= 600
FUZZ_TARGETS ?=
# make test runs the fuzz targets unless it is asked for one other layer.
FUZZ_IN_TEST := $(if $(filter-out fuzz,$(LAYER)),,yes)

# The cluster test (tests/cluster/run.sh): CLUSTER_NODES doors on two of
# three GlusterFS machines; make test runs it too when no LAYER is asked for,
# where it can (root, namespaces, FUSE), and says why where it cannot.
CLUSTER_NODES ?= 20
CLUSTER_IN_TEST := $(if $(LAYER),,yes)

.PHONY: all release install deb setup configure build test test-cluster fuzz-build fuzz demo demo-online bench format clean

all: release

release: setup
	@cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release -DQUARV_TESTS=OFF -DCMAKE_INSTALL_PREFIX=$(PREFIX) \
	  $(CMAKE_ARGS) >/dev/null
	@cmake --build $(RELEASE) -j $(JOBS)

install: release
	@DESTDIR="$(DESTDIR)" cmake --install $(RELEASE) --prefix $(PREFIX)

deb: release
	@cd $(RELEASE) && cpack -G DEB
	@ls $(RELEASE)/quarv_*.deb

setup:
	@./scripts/setup.sh

configure: setup
	@cmake -S . -B $(BUILD) -DQUARV_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build $(if $(FUZZ_IN_TEST),fuzz-build)
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) $(if $(LAYER),-L $(LAYER),)
ifneq ($(CLUSTER_IN_TEST),)
	@./tests/cluster/run.sh $(BUILD)/bin $(CLUSTER_NODES) || [ $$? -eq 77 ]
endif
ifneq ($(FUZZ_IN_TEST),)
	@./tests/fuzz/run.sh quick $(FUZZ_BUILD) $(FUZZ_SMOKE) $(JOBS)
	@echo "make test: PASSED (the tests, and every fuzz target for $(FUZZ_SMOKE) s)"
endif

test-cluster: build
	@./tests/cluster/run.sh $(BUILD)/bin $(CLUSTER_NODES)

fuzz-build: setup
	@cmake -S . -B $(FUZZ_BUILD) -DQUARV_FUZZ=ON -DQUARV_TESTS=OFF -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers

# A longer run: FUZZ_SECONDS for each target, FUZZ_TARGETS to pick some.
fuzz: fuzz-build
	@./tests/fuzz/run.sh long $(FUZZ_BUILD) $(FUZZ_SECONDS) $(JOBS) $(FUZZ_TARGETS)

# The demo BBS is laid out afresh under the build folder each time.
DEMO_PROGRAMS = quarv ttprot dsz gsz mkhost

demo: configure
	@cmake --build $(BUILD) -j $(JOBS) --target $(DEMO_PROGRAMS)
	@./demo/make-bbs.sh $(BUILD)/bin $(BUILD)/demo-bbs local

demo-online: configure
	@cmake --build $(BUILD) -j $(JOBS) --target $(DEMO_PROGRAMS)
	@./demo/make-bbs.sh $(BUILD)/bin $(BUILD)/demo-bbs online

bench: setup
	@cmake -S . -B build-bench -DQUARV_BENCH=ON -DQUARV_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build build-bench -j $(JOBS)
	@./bench/run.sh build-bench

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	@rm -rf $(BUILD) $(RELEASE) build-bench $(FUZZ_BUILD)
