# The two set-up commands: `make demo` and `make test`. Both install what they
# need first (scripts/bootstrap), so a fresh Debian 12 machine needs nothing else.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
# Clones in other folders share the compiler cache (CI runs in a fresh clone).
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

.PHONY: all bootstrap test build-dev demo build-release fuzz bench screenshots format clean

all: build-dev

bootstrap:
	@scripts/bootstrap

build-dev: bootstrap
	cmake --preset dev >/dev/null
	cmake --build --preset dev -j $(JOBS)

test: build-dev
	cd build/dev && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

build-release: bootstrap
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)

demo: build-release
	@scripts/demo build/release

fuzz: bootstrap
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	@scripts/run-fuzzers build/fuzz $(FUZZ_SECONDS)

bench: build-release
	@scripts/run-benchmarks build/release

screenshots: build-release
	@scripts/screenshots build/release

format:
	@git ls-files '*.h' '*.cpp' | xargs clang-format -i

clean:
	rm -rf build
