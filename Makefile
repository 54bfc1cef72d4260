# Top-level convenience targets. Everything real lives in CMake.
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60

.PHONY: all deps deps-run configure build dos run docs-pictures test test-fast test-sanitize test-fuzz fuzz bench clean deb dist web serve test-web

all: build

# Everything that the tests and every target need (make test), or only what building and
# running the program need (make run).
deps:
	@scripts/install-deps

deps-run:
	@scripts/install-deps run

configure: deps
	@cmake -S . -B "$(BUILD)" $(CMAKE_FLAGS) -DQVX_TESTS=ON >/dev/null

build: configure
	@cmake --build "$(BUILD)" -j $(JOBS)

# QVX.EXE, the intro for a real 386 under DOS (and QVXTEST.EXE, its test build); build-dos/c/
# holds QVX.EXE alone, a folder for DOSBox to mount as C:.
DOS_BUILD ?= build-dos
dos: deps
	@cmake -S . -B "$(DOS_BUILD)" -DQVX_DOS=ON -DCMAKE_BUILD_TYPE=MinSizeRel >/dev/null
	@cmake --build "$(DOS_BUILD)" -j $(JOBS)
	@mkdir -p "$(DOS_BUILD)/c" && cp "$(DOS_BUILD)/QVX.EXE" "$(DOS_BUILD)/c/QVX.EXE"

# For watchers: only the program, built quietly (the log is shown when the build fails), in a
# new build folder without the tests; a folder that has them keeps them. ARGS go to qvx-intro:
# make run ARGS="--look crt".
run: deps-run
	@[ -f "$(BUILD)/CMakeCache.txt" ] || cmake -S . -B "$(BUILD)" $(CMAKE_FLAGS) -DQVX_TESTS=OFF >/dev/null
	@echo "qvx-intro: building the program in $(BUILD)/"
	@cmake --build "$(BUILD)" -j $(JOBS) --target qvx-intro >"$(BUILD)/run-build.log" 2>&1 || \
	  { tail -n 40 "$(BUILD)/run-build.log"; echo "qvx-intro: the build failed; see $(BUILD)/run-build.log"; exit 1; }
	@scripts/run-intro "$(BUILD)" $(ARGS)

# Every picture of the README and docs/, retaken from the builds (scripts/docs-pictures).
docs-pictures: build dos web
	@scripts/docs-pictures

# Every test, then the same again built with AddressSanitizer and UBSan, then the web page's
# tests in Chromium, then each fuzz target for 10 s.
test: test-fast test-sanitize test-web test-fuzz

test-fast: build
	@cd "$(BUILD)" && ctest --output-on-failure -j $(JOBS)

# The window tests run here too, under their own Xvfb: what SDL's D-Bus back end keeps to the
# process's end is suppressed by name in tests/support/lsan.supp, and nothing else. The DOSBox
# tests do not: they run QVX.EXE in real time, and the plain build has checked it already.
test-sanitize: deps
	@cmake -S . -B "$(SANITIZE_BUILD)" -DCMAKE_BUILD_TYPE=Debug -DQVX_SANITIZE=ON >/dev/null
	@cmake --build "$(SANITIZE_BUILD)" -j $(JOBS)
	@cd "$(SANITIZE_BUILD)" && UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  LSAN_OPTIONS="suppressions='$(CURDIR)/tests/support/lsan.supp':print_suppressions=0" \
	  ctest --output-on-failure -j $(JOBS) -E 'QvxExe'

# The Debian package of qvx-intro and its manual page, made by CPack.
deb: build
	@cd "$(BUILD)" && cpack -G DEB >/dev/null && ls "$$PWD"/package/qvx-intro_*.deb

# The release archives in dist/ (see scripts/make-dist); they need make dos and make web.
dist: deps
	@DIST_BUILD="$(BUILD)" scripts/make-dist

# The web page in build-web/ (the `web` preset, which builds in build-web-cmake/; the program's
# data comes from the native build's tools). build-web/ is the whole site: copy it to any static
# web server as it is.
WEB_BUILD := build-web
PORT ?= 8080
WEB_ENV := NODE_PATH=/usr/share/nodejs
web: configure
	@cmake --build "$(BUILD)" -j $(JOBS) --target embed crunch modbuild logogen showassets sbgain >/dev/null
	@$(WEB_ENV) emcmake cmake --preset web -DQVX_HOST_TOOLS_DIR="$$(cd "$(BUILD)" && pwd)/tools" >/dev/null
	@$(WEB_ENV) cmake --build --preset web -j $(JOBS)

serve: web
	@node scripts/serve-web.mjs "$(WEB_BUILD)" $(PORT)

# The page in headless Chromium, checked against the native headless host's frames.
test-web: build web
	@bin="$$(cd "$(BUILD)" && pwd)" && site="$$(cd "$(WEB_BUILD)" && pwd)" && cd tests/web && \
	  QVX_INTRO_BINARY="$$bin/qvx-intro" QVX_WEB_DIR="$$site" \
	  QVX_TIMELINE_CHECK="$$site-cmake/host/web/qvx-timeline-check.js" node --test

# Speed, side by side: the player against libxmp and libopenmpt, the whole intro per card,
# the recorder. Prints a table and writes $(BUILD)/bench.json; see docs/performance.md.
bench: build
	@"$(BUILD)/tools/bench/qvx-bench" --json "$(BUILD)/bench.json" $(BENCH_FLAGS)
	@"$(BUILD)/tools/bench/qvx-seek-bench" --json "$(BUILD)/bench-seek.json"
	@if [ -x "$(BUILD)/tools/bench/xmprender" ]; then \
	  scripts/render-bench 7 600 "$(BUILD)/generated/module_image.bin" \
	    "$(BUILD)/tools/bench/xmprender" "$(BUILD)/tools/modrender/modrender"; \
	  else echo "modrender against libxmp: skipped (no libxmp)"; fi
	@if [ -f "$(WEB_BUILD)/qvx-intro.wasm" ] && [ -d tests/web/node_modules ]; then \
	  bin="$$(cd "$(BUILD)" && pwd)" && site="$$(cd "$(WEB_BUILD)" && pwd)" && cd tests/web && \
	  QVX_INTRO_BINARY="$$bin/qvx-intro" QVX_WEB_DIR="$$site" node seek-bench.mjs; \
	  else echo "page seek bench: skipped (make web, and npm ci in tests/web)"; fi

# The libFuzzer targets (clang, ASan, UBSan), FUZZ_SECONDS each; see tests/fuzz/run-fuzzers.
fuzz: deps
	@FUZZ_BUILD="$(FUZZ_BUILD)" tests/fuzz/run-fuzzers $(FUZZ_SECONDS)

test-fuzz: deps
	@FUZZ_BUILD="$(FUZZ_BUILD)" tests/fuzz/run-fuzzers 10

clean:
	rm -rf "$(BUILD)" "$(SANITIZE_BUILD)" "$(DOS_BUILD)" "$(WEB_BUILD)" "$(WEB_BUILD)-cmake" "$(FUZZ_BUILD)"
