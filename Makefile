# Two entry points on a fresh Debian machine:
#   make demo   install what is missing, build everything, render build/demo.wav
#   make test   build and run the whole test suite
BUILD ?= build
TSAN_BUILD ?= $(BUILD)-tsan
ASAN_BUILD ?= $(BUILD)-asan
FUZZ_BUILD ?= $(BUILD)-fuzz
ARM64_BUILD ?= $(BUILD)-arm64
# make install PREFIX=/some/where puts the programs in /some/where/bin
# instead of ~/.local/bin; the plug-ins always go to ~/.vst3 and ~/.lv2.
PREFIX ?=
# Audio the long soak renders under each sanitizer, in seconds.
TSAN_SOAK_SECONDS ?= 600
ASAN_SOAK_SECONDS ?= 600
# Seconds each fuzz target runs: `make fuzz` for as long as asked, the short
# run inside `make test` for FUZZ_TEST_SECONDS.
FUZZ_SECONDS ?= 1800
FUZZ_TEST_SECONDS ?= 15
CONFIG ?= Release
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

# The C++ sources the formatter keeps: everything the repository holds.
FORMAT_FILES = $(shell git ls-files '*.cpp' '*.h')

.PHONY: all deps configure build demo golden check format format-check test test-asan test-tsan test-arm64 fuzz-build fuzz test-fuzz install bench bench-block bench-editor bench-peers bench-idle clean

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

# Renders the golden cases again into tests/golden/data, for a change that is
# meant to alter the sound; commit the new files with it.
golden: configure
	cmake --build $(BUILD) --target quorvel_golden --parallel $(JOBS)
	$(BUILD)/tests/golden/quorvel_golden --write tests/golden/data

# The unit tests and the golden comparison alone, for a quick answer while
# working: only their programs are built.
check: configure
	cmake --build $(BUILD) --target quorvel_tests quorvel_golden_tests --parallel $(JOBS)
	$(BUILD)/tests/quorvel_tests --gtest_brief=1
	$(BUILD)/tests/golden/quorvel_golden_tests --gtest_brief=1

# The repository's .clang-format applied to every source, and the check that
# nothing differs from it.
format:
	clang-format -i $(FORMAT_FILES)

format-check:
	@clang-format --dry-run --Werror $(FORMAT_FILES) && echo "format: $(words $(FORMAT_FILES)) files as .clang-format has them"

test: build format-check
	cd $(BUILD) && ctest --output-on-failure --parallel $(JOBS) --timeout 900
	$(MAKE) test-asan
	$(MAKE) test-tsan
	$(MAKE) test-fuzz
	$(MAKE) test-arm64

# The unit and thread tests and the whole ten-minute soak under AddressSanitizer
# and UndefinedBehaviorSanitizer: only the core library and those test programs
# are built, and any report, leaks included, fails. The allocation-counting
# tests replace malloc, which AddressSanitizer needs for itself, so that build
# leaves them out and its soak counts no allocations.
ASAN_ENV = ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1" \
	UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_CORE_ONLY=ON \
		-DQUORVEL_SANITIZE=address,undefined -DQUORVEL_BUILD_BENCHMARKS=OFF
	cmake --build $(ASAN_BUILD) --target quorvel_tests quorvel_concurrency_tests quorvel_soak_tests quorvel_fuzz_replay quorvel_golden_tests \
		--parallel $(JOBS)
	cd $(ASAN_BUILD) && $(ASAN_ENV) ctest --output-on-failure --parallel $(JOBS) --timeout 900
	QUORVEL_SOAK_SECONDS=$(ASAN_SOAK_SECONDS) $(ASAN_ENV) $(ASAN_BUILD)/tests/realtime/quorvel_soak_tests

# The threads that meet in the processor, under ThreadSanitizer: only the core
# library, the thread tests and the long soak are built, and any
# report fails.
TSAN_ENV = TSAN_OPTIONS="halt_on_error=1 exitcode=66"
test-tsan: deps
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_CORE_ONLY=ON \
		-DQUORVEL_SANITIZE=thread -DQUORVEL_BUILD_BENCHMARKS=OFF
	cmake --build $(TSAN_BUILD) --target quorvel_concurrency_tests quorvel_realtime_tests --parallel $(JOBS)
	$(TSAN_ENV) $(TSAN_BUILD)/tests/concurrency/quorvel_concurrency_tests
	QUORVEL_SOAK_SECONDS=$(TSAN_SOAK_SECONDS) $(TSAN_ENV) \
		$(TSAN_BUILD)/tests/realtime/quorvel_realtime_tests --gtest_filter=Soak.TenMinutesOfEverything

# The framework-free layer, the engine and the effects cross-built for 64-bit
# ARM (the SSE2 kernels through SIMDE as NEON), with the unit tests that need
# only those and the engine's golden renders against the committed x86 ones,
# all run under qemu-aarch64. See tests/arm64/CMakeLists.txt.
test-arm64: deps
	cmake -S tests/arm64 -B $(ARM64_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
		-DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/aarch64-linux-gnu.cmake
	cmake --build $(ARM64_BUILD) --parallel $(JOBS)
	cd $(ARM64_BUILD) && ctest --output-on-failure --parallel $(JOBS) --timeout 600

# libFuzzer targets for the state blob, the melody text, patch files, the
# renderer's MIDI reader and the state through the plug-in's own VST3 and LV2
# modules, built with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer; the last two need the plug-in, so this build
# makes it too (CORE_ONLY=OFF said, for a build dir configured before it did).
# `make fuzz` runs them side by side for
# FUZZ_SECONDS each; `make test` runs them briefly. Inputs that fail are kept
# in $(FUZZ_BUILD)/fuzz/artifacts; a fixed one belongs in tests/fuzz/regressions.
FUZZ_TARGETS = state melody patch midi vst3 lv2
fuzz-build: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_CORE_ONLY=OFF \
		-DQUORVEL_FUZZ=ON -DQUORVEL_SANITIZE=address,undefined -DQUORVEL_BUILD_BENCHMARKS=OFF
	cmake --build $(FUZZ_BUILD) --target $(addprefix quorvel_fuzz_,$(FUZZ_TARGETS)) --parallel $(JOBS)

fuzz: fuzz-build
	./tools/fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

test-fuzz: fuzz-build
	./tools/fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_TEST_SECONDS) $(FUZZ_TARGETS)

# VST3 to ~/.vst3, LV2 to ~/.lv2, the Standalone app and the renderer to
# ~/.local/bin (or PREFIX/bin); no root needed.
install: build
	cmake --install $(BUILD) $(if $(PREFIX),--prefix "$(PREFIX)")

bench: build
	$(BUILD)/bench/quorvel-bench
	$(BUILD)/bench/quorvel-first-instance-bench

# The fixed cost of a block in which nothing changed, silent and with a held
# note, through the processor, the LV2 and the VST3, counted by callgrind
# (needs valgrind); BENCH_CORE=N pins the runs to core N.
bench-block: configure
	cmake --build $(BUILD) --target quorvel-block-bench --parallel $(JOBS)
	./tools/bench/block-cost.py $(BUILD)/bench/quorvel-block-bench

# The Standalone app's CPU with the editor open at 100 % under Xvfb: idle,
# then with a held note moving the meter (needs pulseaudio for the sound).
BENCH_EDITOR_SECONDS ?= 20
bench-editor: build
	./bench/editor-cpu.sh $(BUILD)/Source/Quorvel_artefacts/$(CONFIG)/Standalone/Quorvel $(BENCH_EDITOR_SECONDS)

# Quorvel's LV2 beside synthv1 and Calf Monosynth, loaded in one host and
# timed in turns (needs liblilv-dev, synthv1-lv2 and calf-plugins).
BENCH_PEERS_REPETITIONS ?= 9
# Wake-ups and CPU of a host process holding 1 and 10 idle instances (LV2 and
# VST3, no editor) beside synthv1 and Calf Monosynth; see bench/README.md.
BENCH_IDLE_SECONDS ?= 10
BENCH_IDLE_CPU ?= 12
bench-idle: build
	@test -x $(BUILD)/bench/quorvel-idle-lv2-host || { echo "quorvel-idle-lv2-host needs lilv (liblilv-dev)"; exit 1; }
	./tools/bench/idle-wakeups.py $(BUILD) --config $(CONFIG) --seconds $(BENCH_IDLE_SECONDS) --cpu $(BENCH_IDLE_CPU) --threads

bench-peers: build
	@test -x $(BUILD)/bench/quorvel-peer-bench || cmake $(BUILD) >/dev/null
	@test -x $(BUILD)/bench/quorvel-peer-bench || cmake --build $(BUILD) --target quorvel-peer-bench \
		|| { echo "quorvel-peer-bench needs lilv (liblilv-dev)"; exit 1; }
	$(BUILD)/bench/quorvel-peer-bench $(BUILD)/Source/Quorvel_artefacts/$(CONFIG)/LV2/Quorvel.lv2 $(BENCH_PEERS_REPETITIONS)

clean:
	rm -rf $(BUILD) $(TSAN_BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(ARM64_BUILD)
