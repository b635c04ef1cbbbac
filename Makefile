# Entry points. Each installs what it needs first (scripts/deps.sh is quick when nothing is missing).
BUILD   ?= build
JOBS    ?= $(shell nproc)
CMAKE_FLAGS ?=
# Seconds per fuzz target: a long run (make fuzz) and the short one every test run does.
FUZZ_SECONDS ?= 300
FUZZ_SMOKE_SECONDS ?= 10
FUZZ_TARGETS ?=
FUZZ_SMOKE_TARGETS ?= dispatch records subtype index_text search_query search

.PHONY: all deps configure build test test-unit test-web test-gui bench run package asan fuzz fuzz-build fuzz-smoke clean

all: build

deps:
	@bash scripts/deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Every test: the native unit and desktop tests through CTest, then the page's unit and browser tests.
test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	@$(MAKE) --no-print-directory fuzz-smoke
	@$(MAKE) --no-print-directory test-web

test-unit: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -L unit

test-gui: build
	@ctest --test-dir $(BUILD) --output-on-failure -L gui

test-web: deps
	@cd web && npm run --silent check && npm test --silent && npm run --silent build && npm run --silent e2e

bench: build
	@bash scripts/bench.sh $(BUILD)

run: build
	@bash scripts/run.sh $(BUILD)

# The Debian package, in $(BUILD)/package/ (CPack's DEB generator; see cmake/VesslyPackage.cmake).
package: build
	@cd $(BUILD) && cpack -G DEB

# AddressSanitizer and UBSan over the unit tests (no desktop executable).
asan: deps
	@cmake --preset asan >/dev/null
	@cmake --build build-asan -j $(JOBS)
	@ctest --test-dir build-asan --output-on-failure -j $(JOBS) -L unit

# libFuzzer targets, built by clang in their own tree (build-fuzz) so the normal build stays as it is.
fuzz-build: deps
	@cmake --preset fuzz >/dev/null
	@cmake --build build-fuzz -j $(JOBS)

# Each target (or those in FUZZ_TARGETS) for FUZZ_SECONDS, from the seed corpus in fuzz/corpus.
fuzz: fuzz-build
	@bash scripts/fuzz.sh build-fuzz $(FUZZ_SECONDS) $(FUZZ_TARGETS)

fuzz-smoke: fuzz-build
	@bash scripts/fuzz.sh build-fuzz $(FUZZ_SMOKE_SECONDS) $(FUZZ_SMOKE_TARGETS)

clean:
	@rm -rf $(BUILD) build-asan build-release build-fuzz web/dist
