# The two commands of the README, and a few conveniences around them. On a
# fresh machine make itself may be missing: the README runs tools/install-deps
# first, which brings it.
BUILD      ?= build
TEST_BUILD ?= build-test
BENCH_BUILD ?= build-bench
FUZZ_BUILD ?= build-fuzz
# Seconds each fuzz target runs, and its parallel workers.
FUZZ_SECONDS ?= 60
FUZZ_WORKERS ?= 1
JOBS       ?= $(shell nproc)
# Most test programs spend their time waiting on the intervals of the doors,
# the serial line and the master link, not on the processor: three times as
# many run side by side as there are build jobs (on two cores the processor
# is then busy nine tenths of the test phase).
TEST_JOBS  ?= $(shell echo $$(( 3 * $(JOBS) )))

.PHONY: deps build run test bench soak fuzz clean

deps:
	tools/install-deps

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLOCKER_SANITIZE=OFF -DLOCKER_BUILD_TESTS=OFF -DLOCKER_BUILD_BENCH=OFF
	cmake --build $(BUILD) -j$(JOBS)

run: build
	tools/run-locker $(BUILD)

# Tests are built with AddressSanitizer and UndefinedBehaviorSanitizer, as in CI.
# Their debug information is line tables only (-g1): the sanitizers' reports
# keep file and line, and the build takes a fifth less time (on two cores,
# three to four minutes less). Reconfigure with -g to inspect variables.
TEST_DEBUG_FLAGS ?= -g1

test: deps
	cmake -S . -B $(TEST_BUILD) -DCMAKE_BUILD_TYPE=Debug -DLOCKER_SANITIZE=ON -DLOCKER_BUILD_BENCH=OFF \
		-DCMAKE_C_FLAGS_DEBUG="$(TEST_DEBUG_FLAGS)" -DCMAKE_CXX_FLAGS_DEBUG="$(TEST_DEBUG_FLAGS)"
	cmake --build $(TEST_BUILD) -j$(JOBS)
	cd $(TEST_BUILD) && ctest -j$(TEST_JOBS) --output-on-failure --no-tests=error

bench: deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DLOCKER_SANITIZE=OFF -DLOCKER_BUILD_TESTS=OFF
	cmake --build $(BENCH_BUILD) -j$(JOBS) --target bench

# The program as it ships (no sanitizers), left running for SOAK_SECONDS
# under random business flows and faults; SOAK_SEED replays a run.
SOAK_BUILD ?= build-soak
SOAK_SECONDS ?= 600
soak: deps
	cmake -S . -B $(SOAK_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLOCKER_SANITIZE=OFF -DLOCKER_BUILD_BENCH=OFF
	cmake --build $(SOAK_BUILD) -j$(JOBS) --target tst_soak
	SOAK_SECONDS=$(SOAK_SECONDS) QT_QPA_PLATFORM=offscreen $(SOAK_BUILD)/tests/app/tst_soak

# Searches for faults with libFuzzer (clang), each target for FUZZ_SECONDS.
# The test suite only replays the committed corpus.
fuzz:
	tools/install-deps fuzz
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
		-DCMAKE_BUILD_TYPE=RelWithDebInfo -DLOCKER_SANITIZE=ON -DLOCKER_BUILD_FUZZ=ON \
		-DLOCKER_BUILD_TESTS=OFF -DLOCKER_BUILD_BENCH=OFF
	cmake --build $(FUZZ_BUILD) -j$(JOBS) --target fuzz-targets
	tools/run-fuzz $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_WORKERS)

clean:
	rm -rf $(BUILD) $(TEST_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD)
