# Two entry points on a fresh Debian machine:
#   make demo   install what is missing, build everything, render build/demo.wav
#   make test   build and run the whole test suite
BUILD ?= build
TSAN_BUILD ?= $(BUILD)-tsan
CONFIG ?= Release
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps configure build demo test test-tsan bench clean

all: build

deps:
	@./tools/install-deps.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(CONFIG)

configure: deps $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) --parallel $(JOBS)

demo: build
	$(BUILD)/tools/quorvel-render -o $(BUILD)/demo.wav

test: build
	cd $(BUILD) && ctest --output-on-failure --parallel $(JOBS) --timeout 900
	$(MAKE) test-tsan

# The threads that meet in the processor, under ThreadSanitizer: only the core
# library and that one test program are built, and any report fails.
test-tsan: deps
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_CORE_ONLY=ON \
		-DQUORVEL_SANITIZE=thread -DQUORVEL_BUILD_BENCHMARKS=OFF
	cmake --build $(TSAN_BUILD) --target quorvel_concurrency_tests --parallel $(JOBS)
	TSAN_OPTIONS="halt_on_error=1 exitcode=66" $(TSAN_BUILD)/tests/concurrency/quorvel_concurrency_tests

bench: build
	$(BUILD)/bench/quorvel-bench

clean:
	rm -rf $(BUILD) $(TSAN_BUILD)
