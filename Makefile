# Thin wrapper around CMake.  `make` builds build/ortex and build/ortview,
# `make test` runs every test, `make demo` shows the program at work.
BUILD   ?= build
PREFIX  ?= /usr/local
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all build test demo install clean asan fuzz bench bench-scripts setup-build setup-test

all: build

setup-build:
	@sh scripts/setup.sh build

setup-test:
	@sh scripts/setup.sh test

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_FLAGS)

build: setup-build $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test: setup-test build
	cd $(BUILD) && ctest -j $(JOBS) --output-on-failure

demo: build
	@sh scripts/demo.sh $(BUILD)

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer.
asan: setup-test
	$(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DORTEX_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo"

fuzz:
	@sh scripts/fuzz.sh

# Every workload of bench/ in one table (bench/run_bench.py); the data are
# made once in $(BUILD)/bench-data.  BENCH_ARGS=--quick uses small sizes,
# BENCH_ARGS="--only many-files" one workload.  bench-scripts runs the
# separate bench/bench_*.sh scripts, each with its own detailed view.
BENCH_ARGS ?=

bench: setup-build
	@sh scripts/setup.sh bench
	cmake -S . -B $(BUILD) -DORTEX_BENCH=ON -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)
	python3 bench/run_bench.py --build $(BUILD) $(BENCH_ARGS)

bench-scripts: build
	@sh scripts/setup.sh bench
	@sh bench/run_all.sh $(BUILD)

clean:
	rm -rf $(BUILD) build-asan build-fuzz
