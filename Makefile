# Thin wrapper around CMake.  `make` builds build/ortex and build/ortview,
# `make test` runs every test, `make demo` shows the program at work.
BUILD   ?= build
PREFIX  ?= /usr/local
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all build test test-tables demo install package check-package clean asan tsan fuzz bench bench-scaling bench-scripts load setup-build setup-test

all: build

setup-build:
	@sh scripts/setup.sh build

setup-test:
	@sh scripts/setup.sh test

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_FLAGS)

# BUILD_TARGETS: only these targets (all when empty).
BUILD_TARGETS ?=
build: setup-build $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) $(if $(BUILD_TARGETS),--target $(BUILD_TARGETS))

# Cases that cannot run on this machine are named in $(BUILD)/skipped-cases.txt
# and shown at the end (tests/skip_notice.py); ORTEX_REQUIRE_ALL_CASES=1 makes
# them failures instead.  CTEST_SELECT picks tests (ctest's -R, -E, -L) and
# TEST_ENV sets variables for them (NAME=VALUE words); both are empty for
# the whole suite.
CTEST_SELECT ?=
TEST_ENV ?=
test: setup-test build
	@rm -f $(BUILD)/skipped-cases.txt
	@cd $(BUILD) && status=0; \
	  $(TEST_ENV) ORTEX_SKIP_LOG=$$(pwd)/skipped-cases.txt \
	    ctest -j $(JOBS) --output-on-failure $(CTEST_SELECT) || status=$$?; \
	  if [ -s skipped-cases.txt ]; then \
	    echo "NOTICE: not everything ran on this machine:"; sed 's/^/  /' skipped-cases.txt; \
	  fi; exit $$status

# The tables whose every case must give the same output, messages, exit
# status and files whatever the number of threads: the command-line cases,
# the hostile archives and the injected faults.  `make test-tables
# TABLE_ENV="ORTEX_THREADS=1"` runs them once in the mode TABLE_ENV sets,
# on the build that is there; PARALLEL_ENV starts four workers for every
# archive, however small.
TABLES = -R '^(cli|hostile|faults)\.'
TABLE_ENV ?=
PARALLEL_ENV = ORTEX_THREADS=4 ORTEX_PARALLEL_FROM=0
test-tables: setup-test
	$(MAKE) test CTEST_SELECT="$(TABLES)" TEST_ENV="$(TABLE_ENV)"

demo: build
	@sh scripts/demo.sh $(BUILD)

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# A Debian package in $(BUILD)/, installing under /usr.  The tools that work
# out its dependencies are optional: without them a fixed list is used.  The
# configure step runs again so that it finds tools setup has just installed.
package: build
	@sh scripts/setup.sh package || echo "package: using the fixed dependency list"
	cmake $(BUILD) >/dev/null
	cd $(BUILD) && cpack -G DEB

# Installs the package on this machine (as root), tries it and removes it.
check-package: package
	@sh scripts/check_package.sh $(BUILD)

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer.  Every
# report ends the process (undefined behaviour is not recovered from, see
# CMakeLists.txt), and the test runners fail any run whose error stream holds
# a sanitizer report, whatever its exit status.
SANITIZER_ENV = ASAN_OPTIONS=halt_on_error=1:abort_on_error=0:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1 \
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
asan: setup-test
	$(SANITIZER_ENV) $(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DORTEX_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo"

# Under ThreadSanitizer, in build-tsan (the program and the shims only):
# the tables with the workers forced on, then the engine's own tables (each
# case sets its modes itself), which also take the decoder budget and the
# key requests through every thread.  Every report ends the process with status
# 66, and the test runners fail any run whose error stream holds one.
TSAN_ENV = TSAN_OPTIONS=halt_on_error=1:exitcode=66:second_deadlock_stack=1
TSAN_FLAGS = CMAKE_FLAGS="-DORTEX_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo"
TSAN_TARGETS = BUILD_TARGETS="ortex write_limit_shim io_faults_shim free_check_shim"
tsan: setup-test
	$(TSAN_ENV) $(MAKE) test-tables BUILD=build-tsan TABLE_ENV="$(PARALLEL_ENV)" $(TSAN_FLAGS) $(TSAN_TARGETS)
	$(TSAN_ENV) $(MAKE) test BUILD=build-tsan CTEST_SELECT="-R '^engine\.'" $(TSAN_FLAGS) $(TSAN_TARGETS)

fuzz:
	@sh scripts/fuzz.sh

# Load cases (minutes, gigabytes of disk): bench/load_cases.py.
load: setup-test build
	python3 bench/load_cases.py $(BUILD)

# Every workload of bench/ in one table (bench/run_bench.py), each ortex row
# run with ORTEX_THREADS=1 and with the default side by side, the targets'
# ratios under their rows and summed up at the end; the data are made once
# in $(BUILD)/bench-data.  BENCH_ARGS=--quick uses small sizes,
# BENCH_ARGS="--only many-files" one workload (--only alone lists them).
# bench-scripts runs the separate bench/bench_*.sh scripts, each with its
# own detailed view.
BENCH_ARGS ?=

bench: setup-build
	@sh scripts/setup.sh bench
	cmake -S . -B $(BUILD) -DORTEX_BENCH=ON -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)
	python3 bench/run_bench.py --build $(BUILD) $(BENCH_ARGS)

# Time and memory against archive size (10 MB to 2 GB), entry count
# (1,000 to 1,000,000) and ORTEX_THREADS (1, 2, 4, 8, unset), with gnuplot's
# plots, into $(BUILD)/bench-scaling (about 4 GB of archives kept in
# $(BUILD)/bench-data/scaling).  SCALING_ARGS=--threads-only runs the thread
# series alone (add --quick for small sizes); SCALING_ARGS="--out docs/perf"
# writes the committed tables and plots.
bench-scaling: setup-build
	@sh scripts/setup.sh bench
	cmake -S . -B $(BUILD) -DORTEX_BENCH=ON -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)
	python3 bench/scaling.py --build $(BUILD) $(SCALING_ARGS)

bench-scripts: build
	@sh scripts/setup.sh bench
	@sh bench/run_all.sh $(BUILD)

clean:
	rm -rf $(BUILD) build-asan build-tsan build-fuzz
