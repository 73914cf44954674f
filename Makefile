# The user's entry: `make test` builds everything with the sanitizers and runs
# every test; `make demo` runs the door on the bundled demo BBS.
BUILD     ?= build
JOBS      ?= $(shell nproc)
CMAKE_ARGS ?=
MAKEFLAGS += --no-print-directory

.PHONY: all setup configure build test demo demo-online bench format clean

all: build

setup:
	@./scripts/setup.sh

configure: setup
	@cmake -S . -B $(BUILD) -DQUARV_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) $(if $(LAYER),-L $(LAYER),)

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
	@rm -rf $(BUILD) build-bench
