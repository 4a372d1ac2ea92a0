# Quick start: `make demo` renders every operator into out/ with a gallery page
# (out/index.html), `make test` runs the test suite. Both install what is
# missing first.
BUILD      ?= build
BUILD_ASAN ?= build-asan
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_GEN  := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")

.PHONY: all deps deps-test build demo test test-asan bench sweep fuzz deps-fuzz clean

all: build

deps:
	@bash scripts/install-deps

# The tests also open the gallery page in headless Chromium.
deps-test:
	@bash scripts/install-deps gallery

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	bash scripts/demo $(BUILD) out

test: deps-test build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan: deps-test
	cmake -S . -B $(BUILD_ASAN) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DCG_SANITIZE=ON \
	      -DCG_BUILD_BENCHMARKS=OFF
	cmake --build $(BUILD_ASAN) -j $(JOBS)
	cd $(BUILD_ASAN) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	      ctest --output-on-failure -j $(JOBS)

bench: build
	$(BUILD)/bin/cg_bench_compose
	$(BUILD)/bin/cg_bench_render
	bash benchmarks/vs_drawtext $(BUILD)

# The failure sweep at its whole size: every failable host call of every
# operator, every call number, every abort poll (`make test` runs a small one).
sweep: build
	$(BUILD)/bin/cg_sweep --whole --jobs $(JOBS)

# libFuzzer targets, built with clang with everything instrumented, each run
# for FUZZ_SECONDS over its corpus (fuzz/); FUZZ_TARGETS picks some.
BUILD_FUZZ   ?= build-fuzz
FUZZ_SECONDS ?= 30
FUZZ_TARGETS ?=

deps-fuzz:
	@bash scripts/install-deps fuzz

$(BUILD_FUZZ)/CMakeCache.txt: | deps-fuzz
	CC=clang CXX=clang++ cmake -S . -B $(BUILD_FUZZ) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	      -DCG_FUZZ=ON -DCG_BUILD_TESTS=OFF -DCG_BUILD_BENCHMARKS=OFF

fuzz: deps-fuzz $(BUILD_FUZZ)/CMakeCache.txt
	cmake --build $(BUILD_FUZZ) -j $(JOBS)
	bash scripts/fuzz $(BUILD_FUZZ) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

clean:
	rm -rf $(BUILD) $(BUILD_ASAN) $(BUILD_WIN32) $(BUILD_FUZZ) out

# 32-bit Windows plug-ins: cross-built with mingw-w64 into $(BUILD_WIN32)/bin,
# tested under Wine against the native build (scripts/test-win32).
BUILD_WIN32 ?= build-win32

.PHONY: deps-win32 win32 test-win32

deps-win32:
	@bash scripts/install-deps win32

$(BUILD_WIN32)/CMakeCache.txt: | deps-win32
	cmake -S . -B $(BUILD_WIN32) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	      -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw32.cmake \
	      -DCG_WITH_FREETYPE=OFF -DCG_BUILD_BENCHMARKS=OFF

win32: deps-win32 $(BUILD_WIN32)/CMakeCache.txt
	cmake --build $(BUILD_WIN32) -j $(JOBS)

test-win32:
	BUILD=$(BUILD) BUILD_WIN32=$(BUILD_WIN32) JOBS=$(JOBS) bash scripts/test-win32
