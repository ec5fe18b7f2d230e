# The two commands of the README, and a few conveniences around them. On a
# fresh machine make itself may be missing: the README runs tools/install-deps
# first, which brings it.
BUILD      ?= build
TEST_BUILD ?= build-test
# The build that ships, with its tests: built and tested beside the
# sanitized one by `make test`.
RELEASE_TEST_BUILD ?= build-release
BENCH_BUILD ?= build-bench
FUZZ_BUILD ?= build-fuzz
PACKAGE_BUILD ?= build-package
# The package's service user (-DLOCKER_SERVICE_USER); empty: the build's default.
SERVICE_USER ?=
# Seconds each fuzz target runs, and its parallel workers.
FUZZ_SECONDS ?= 60
FUZZ_WORKERS ?= 1
JOBS       ?= $(shell nproc)
# Most test programs spend their time waiting on the intervals of the doors,
# the serial line and the master link, not on the processor: twice as many
# run side by side as there are build jobs. They run at the program's own
# intervals, whose timers must fire on time: more would starve them.
TEST_JOBS  ?= $(shell echo $$(( 2 * $(JOBS) )))

.PHONY: deps build run test test-trees bench soak fuzz package cross-arm64 door-openings clean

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

# A fault can hide in either: the sanitizers see what the optimiser hides,
# and the optimised program's timings are not the sanitized one's. Both
# suites run side by side; the log says how long each phase took.
test: deps
	@start=$$(date +%s) && $(MAKE) --no-print-directory test-trees && \
		echo "make test: both trees built in $$(( $$(date +%s) - start )) s"
	tools/run-test-suites $(TEST_JOBS) $(TEST_BUILD) $(RELEASE_TEST_BUILD)

# The Release tree also makes the package that one of the tests installs in
# a clean Debian root. Its service user is not root, so that the user is
# made and the database is given to it.
test-trees:
	cmake -S . -B $(TEST_BUILD) -DCMAKE_BUILD_TYPE=Debug -DLOCKER_SANITIZE=ON -DLOCKER_BUILD_BENCH=OFF \
		-DCMAKE_C_FLAGS_DEBUG="$(TEST_DEBUG_FLAGS)" -DCMAKE_CXX_FLAGS_DEBUG="$(TEST_DEBUG_FLAGS)" \
		-DLOCKER_TEST_PACKAGE_BUILD="$(abspath $(RELEASE_TEST_BUILD))"
	cmake --build $(TEST_BUILD) -j$(JOBS)
	cmake -S . -B $(RELEASE_TEST_BUILD) -DCMAKE_BUILD_TYPE=Release -DLOCKER_SANITIZE=OFF -DLOCKER_BUILD_BENCH=OFF \
		-DCMAKE_INSTALL_PREFIX=/usr -DLOCKER_SERVICE_USER=locker
	cmake --build $(RELEASE_TEST_BUILD) -j$(JOBS)
	rm -f $(RELEASE_TEST_BUILD)/locker-controller_*.deb
	cd $(RELEASE_TEST_BUILD) && cpack

bench: deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DLOCKER_SANITIZE=OFF -DLOCKER_BUILD_TESTS=OFF
	cmake --build $(BENCH_BUILD) -j$(JOBS) --target bench

# The Debian package of the program for the board (installed under /usr).
package: deps
	cmake -S . -B $(PACKAGE_BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DLOCKER_SANITIZE=OFF \
		-DLOCKER_BUILD_TESTS=OFF -DLOCKER_BUILD_BENCH=OFF $(if $(SERVICE_USER),-DLOCKER_SERVICE_USER=$(SERVICE_USER))
	cmake --build $(PACKAGE_BUILD) -j$(JOBS)
	rm -f $(PACKAGE_BUILD)/locker-controller_*.deb
	cd $(PACKAGE_BUILD) && cpack

# The program and its tests cross-built for arm64 in a chroot, its arm64
# package, and the display-less tests run under emulation (tools/cross-arm64).
cross-arm64: deps
	JOBS=$(JOBS) tools/cross-arm64

# The program as it ships (no sanitizers), left running for SOAK_SECONDS
# under random business flows and faults; SOAK_SEED replays a run.
SOAK_BUILD ?= build-soak
SOAK_SECONDS ?= 600
soak: deps
	cmake -S . -B $(SOAK_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLOCKER_SANITIZE=OFF -DLOCKER_BUILD_BENCH=OFF
	cmake --build $(SOAK_BUILD) -j$(JOBS) --target tst_soak
	SOAK_SECONDS=$(SOAK_SECONDS) QT_QPA_PLATFORM=offscreen $(SOAK_BUILD)/tests/app/tst_soak

# The randomized door openings test run deep on the Release tree:
# DOOR_SEQUENCES seeds from DOOR_FIRST_SEED, in DOOR_PROCESSES runs side by
# side, at DOOR_TIME_FACTOR of the program's intervals (1: its own).
DOOR_SEQUENCES ?= 2000
DOOR_FIRST_SEED ?= 1
DOOR_PROCESSES ?= $(JOBS)
DOOR_TIME_FACTOR ?= 1
door-openings: deps
	cmake -S . -B $(RELEASE_TEST_BUILD) -DCMAKE_BUILD_TYPE=Release -DLOCKER_SANITIZE=OFF -DLOCKER_BUILD_BENCH=OFF \
		-DCMAKE_INSTALL_PREFIX=/usr -DLOCKER_SERVICE_USER=locker
	cmake --build $(RELEASE_TEST_BUILD) -j$(JOBS) --target tst_dooropenings
	tools/run-door-openings $(RELEASE_TEST_BUILD)/tests/doors/tst_dooropenings $(DOOR_SEQUENCES) $(DOOR_FIRST_SEED) \
		$(DOOR_PROCESSES) $(DOOR_TIME_FACTOR)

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
	rm -rf $(BUILD) $(TEST_BUILD) $(RELEASE_TEST_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD) $(PACKAGE_BUILD)
