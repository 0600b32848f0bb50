# The two commands a new user needs: `make run` and `make test`. Each installs what is missing first.
# Builds go through the configure presets in CMakePresets.json; each preset names its own build folder.
PRESET ?= ci
BUILD_DIR ?= build
TSAN_DIR ?= build-tsan
FUZZ_DIR ?= build-fuzz
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 600
CMAKE_FLAGS ?=

.PHONY: all deps configure build run test tsan bench fuzz lint clean

all: build

deps:
	@scripts/install-deps

# Configuring takes more than a second, and the build itself runs CMake again when a CMakeLists.txt changed; so the
# preset is applied only to a new build folder, or when the presets or the preset and flags asked for changed.
CONFIGURED = $(BUILD_DIR)/.configured-with
configure: deps
	@if [ ! -f $(BUILD_DIR)/build.ninja ] || [ CMakePresets.json -nt $(CONFIGURED) ] \
		|| [ "$$(cat $(CONFIGURED) 2>/dev/null)" != "$(PRESET) $(CMAKE_FLAGS)" ]; then \
		cmake --preset $(PRESET) -B $(BUILD_DIR) $(CMAKE_FLAGS) >/dev/null \
		&& echo "$(PRESET) $(CMAKE_FLAGS)" >$(CONFIGURED); \
	fi

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@scripts/run-bridge $(BUILD_DIR)/bin/orvando-ruvoze-bridge

test: build
	@scripts/run-tests $(BUILD_DIR) -j $(JOBS) --timeout 300

# The core's tests under ThreadSanitizer (the preset leaves out the Qt application).
tsan: deps
	@cmake --preset tsan -B $(TSAN_DIR) >/dev/null
	@cmake --build $(TSAN_DIR) -j $(JOBS)
	@TSAN_OPTIONS=suppressions=$(CURDIR)/tests/tsan.supp scripts/run-tests $(TSAN_DIR) -j $(JOBS) --timeout 600

bench: build
	@scripts/run-benchmarks $(BUILD_DIR)

fuzz: deps
	@cmake --preset fuzz -B $(FUZZ_DIR) >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS)
	@scripts/run-fuzzers $(FUZZ_DIR) $(FUZZ_SECONDS)

# Hostile and careless clients against a real bridge on loopback; prints one table row per scenario (bench/README.md).
.PHONY: faults
faults: build
	@bench/faults/run-faults $(BUILD_DIR)/bin/orvando-ruvoze-bridge

# clang-tidy reads the compile commands and the generated sources of a build.
lint: build
	@JOBS=$(JOBS) scripts/check-style $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) $(TSAN_DIR) $(FUZZ_DIR)

# The Debian package of what `make build` built: $(BUILD_DIR)/packages/orvando-ruvoze-bridge_<version>_<arch>.deb
.PHONY: package
package: build
	@cpack --config $(BUILD_DIR)/CPackConfig.cmake -B $(BUILD_DIR)/packages
