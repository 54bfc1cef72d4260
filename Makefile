# Top-level convenience targets. Everything real lives in CMake.
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60

.PHONY: all deps configure build run test test-fast test-sanitize test-fuzz fuzz clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@scripts/run-intro $(BUILD)

# Every test, then the same again built with AddressSanitizer and UBSan, then each fuzz
# target for 10 s.
test: test-fast test-sanitize test-fuzz

test-fast: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The window tests run only in the plain build: SDL's X11 and D-Bus back ends keep
# allocations to the end of the process, which the leak checker would report.
test-sanitize: deps
	@cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=Debug -DQVX_SANITIZE=ON >/dev/null
	@cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	@cd $(SANITIZE_BUILD) && UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS) -E 'Window'

# The libFuzzer targets (clang, ASan, UBSan), FUZZ_SECONDS each; see tests/fuzz/run-fuzzers.
fuzz: deps
	@FUZZ_BUILD=$(FUZZ_BUILD) tests/fuzz/run-fuzzers $(FUZZ_SECONDS)

test-fuzz: deps
	@FUZZ_BUILD=$(FUZZ_BUILD) tests/fuzz/run-fuzzers 10

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(FUZZ_BUILD)
