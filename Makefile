# Top-level convenience targets. Everything real lives in CMake.
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all deps configure build dos run test test-fast test-sanitize clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# QVX.EXE, the intro for a real 386 under DOS (and QVXTEST.EXE, its test build).
DOS_BUILD ?= build-dos
dos: deps
	@cmake -S . -B $(DOS_BUILD) -DQVX_DOS=ON -DCMAKE_BUILD_TYPE=MinSizeRel >/dev/null
	@cmake --build $(DOS_BUILD) -j $(JOBS)

run: build
	@scripts/run-intro $(BUILD)

# Every test, then the same again built with AddressSanitizer and UBSan.
test: test-fast test-sanitize

test-fast: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The window tests run only in the plain build: SDL's X11 and D-Bus back ends keep
# allocations to the end of the process, which the leak checker would report. The DOSBox
# tests too: they run QVX.EXE in real time, and the plain build has checked it already.
test-sanitize: deps
	@cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=Debug -DQVX_SANITIZE=ON >/dev/null
	@cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	@cd $(SANITIZE_BUILD) && UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS) -E 'Window|QvxExe'

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(DOS_BUILD)
