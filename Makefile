# Thin wrapper around CMake.  `make` builds build/ortex and build/ortview,
# `make test` runs every test, `make demo` shows the program at work.
BUILD   ?= build
PREFIX  ?= /usr/local
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all build test demo install package check-package clean asan fuzz bench setup-build setup-test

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

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer.
asan: setup-test
	$(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DORTEX_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo"

fuzz:
	@sh scripts/fuzz.sh

bench: build
	@sh scripts/setup.sh bench
	@sh bench/run_all.sh $(BUILD)

clean:
	rm -rf $(BUILD) build-asan build-fuzz
