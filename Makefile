# The two set-up commands: `make demo` and `make test`. Both install what they
# need first (scripts/bootstrap), so a fresh Debian 12 machine needs nothing else.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
# Clones in other folders share the compiler cache (CI runs in a fresh clone).
# Builds go through scripts/no-warnings: a compiler or linker warning fails them.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

.PHONY: all bootstrap test build-dev demo build-release fuzz bench screenshots format clean \
	windows windows-deps build-windows windows-test windows-installer windows-bids windows-share \
	windows-screenshots

all: build-dev

bootstrap:
	@scripts/bootstrap

build-dev: bootstrap
	cmake --preset dev >/dev/null
	scripts/no-warnings cmake --build --preset dev -j $(JOBS)

test: build-dev
	cd build/dev && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

build-release: bootstrap
	cmake --preset release >/dev/null
	scripts/no-warnings cmake --build --preset release -j $(JOBS)

# The demo builds only what it runs; `make build-release` (bench, screenshots)
# builds the rest in the same folder.
DEMO_TARGETS := talvo-sample-suite talvo-export talvo-unseal BFdll

demo: bootstrap
	cmake --preset release >/dev/null
	scripts/no-warnings cmake --build --preset release -j $(JOBS) --target $(DEMO_TARGETS)
	@scripts/demo build/release

fuzz: bootstrap
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	@scripts/run-fuzzers build/fuzz $(FUZZ_SECONDS)

bench: build-release
	@scripts/run-benchmarks build/release

screenshots: build-release
	@scripts/screenshots build/release

# Windows: the libraries from Debian sources (cached in ~/.cache/talvo), the
# suite cross-built with mingw-w64, its tests under Wine.
# WINDOWS_DEPS_FLAGS=--without-qt builds everything but the windows.
WINDOWS_DEPS_FLAGS ?=
windows-deps: bootstrap
	@scripts/windows-deps $(WINDOWS_DEPS_FLAGS) --cmake build/windows/deps.cmake

build-windows: windows-deps
	cmake --preset windows >/dev/null
	scripts/no-warnings cmake --build --preset windows -j $(JOBS)

windows-test: build-windows
	@scripts/windows-test build/windows $(JOBS)

# The installer, tried out under Wine; the Linux build checks its archives.
windows-installer: build-windows build-dev
	@scripts/windows-installer build/windows build/dev

# The dataset of talvo-unseal.exe bids under Wine, byte for byte the Linux one.
windows-bids: build-windows build-dev
	@scripts/windows-bids-check build/windows build/dev

# Two workstations on one Samba share, one of them the Windows program under
# Wine (skipped, with a line saying why, without root, /dev/fuse or Samba).
windows-share: build-windows build-dev
	@scripts/windows-share-check build/windows build/dev || [ $$? -eq 77 ]

windows: windows-test windows-installer windows-bids windows-share

# The Windows programs' windows under Wine on a virtual display.
windows-screenshots: build-windows
	@scripts/windows-screenshots build/windows

format:
	@git ls-files '*.h' '*.cpp' | xargs clang-format -i

clean:
	rm -rf build
