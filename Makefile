# Two entry points on a fresh Debian machine:
#   make demo   install what is missing, build everything, render build/demo.wav
#   make test   build and run the whole test suite
BUILD ?= build
CONFIG ?= Release
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps configure build demo test bench clean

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

bench: build
	$(BUILD)/bench/quorvel-bench

clean:
	rm -rf $(BUILD)
