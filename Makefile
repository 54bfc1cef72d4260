# Top-level convenience targets. Everything real lives in CMake.
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all deps configure build run test test-fast test-sanitize bench clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@scripts/run-intro $(BUILD)

# Every test, then the same again built with AddressSanitizer and UBSan.
test: test-fast test-sanitize

test-fast: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The window tests run only in the plain build: SDL's X11 and D-Bus back ends keep
# allocations to the end of the process, which the leak checker would report.
test-sanitize: deps
	@cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=Debug -DQVX_SANITIZE=ON >/dev/null
	@cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	@cd $(SANITIZE_BUILD) && UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS) -E 'Window'

# Speed, side by side: the player against libxmp and libopenmpt, the whole intro per card,
# the recorder. Prints a table and writes $(BUILD)/bench.json; see docs/performance.md.
bench: build
	@$(BUILD)/tools/bench/qvx-bench --json $(BUILD)/bench.json $(BENCH_FLAGS)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD)
