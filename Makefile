# The two commands a new user needs: `make run` and `make test`. Each installs what is missing first.
BUILD_DIR ?= build
FUZZ_DIR ?= build-fuzz
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 600
CMAKE_FLAGS ?=

.PHONY: all deps configure build run test bench fuzz lint clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@scripts/run-bridge $(BUILD_DIR)/bin/orvando-ruvoze-bridge

test: build
	@ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) --timeout 300

bench: build
	@scripts/run-benchmarks $(BUILD_DIR)

fuzz: deps
	@cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
		-DCMAKE_CXX_COMPILER=clang++ -DBRIDGE_FUZZERS=ON -DBRIDGE_BUILD_APP=OFF -DBRIDGE_BUILD_TESTS=OFF \
		-DBRIDGE_BUILD_BENCH=OFF -DCMAKE_COMPILE_WARNING_AS_ERROR=OFF \
		"-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link,address,undefined" >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS)
	@scripts/run-fuzzers $(FUZZ_DIR) $(FUZZ_SECONDS)

lint:
	@scripts/check-style

clean:
	rm -rf $(BUILD_DIR) $(FUZZ_DIR)

# The Debian package of what `make build` built: $(BUILD_DIR)/packages/orvando-ruvoze-bridge_<version>_<arch>.deb
.PHONY: package
package: build
	@cpack --config $(BUILD_DIR)/CPackConfig.cmake -B $(BUILD_DIR)/packages
