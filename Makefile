# Entry points. Each installs what it needs first (scripts/deps.sh is quick when nothing is missing).
BUILD   ?= build
JOBS    ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build test test-unit test-web test-gui bench run asan clean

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

# AddressSanitizer and UBSan over the unit tests (no desktop executable).
asan: deps
	@cmake --preset asan >/dev/null
	@cmake --build build-asan -j $(JOBS)
	@ctest --test-dir build-asan --output-on-failure -j $(JOBS) -L unit

clean:
	@rm -rf $(BUILD) build-asan build-release web/dist
