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
# the serial line and the master link, not on the processor: the two suites
# together run about four times as many at once as there are build jobs. On
# one or two processors the sanitized tree builds through most of the
# Release suite, so each suite runs all of them; on more, the build ends
# early and the suites run side by side, each with half. The few programs
# that work flat out run at a lower priority (tests marked BUSY), so the
# timers of the waiting ones still fire on time.
TEST_JOBS  ?= $(shell j=$(JOBS); echo $$(( j <= 2 ? 4 * j : 2 * j )))
# Every tree is built by clang: it compiles this code in about half GCC's
# time, and what the tests build is what the package ships.
CC  := clang
CXX := clang++
export CC CXX
# Ninja: a step with nothing to do costs it nothing, where make re-checks
# every target before each install and package step. A folder configured
# with another generator is removed first (`make clean`).
CMAKE_GENERATOR ?= Ninja

.PHONY: deps build run test test-trees release-tree test-tree-configured bench soak fuzz package cross-arm64 door-openings clean

deps:
	tools/install-deps

build: deps
	cmake -G "$(CMAKE_GENERATOR)" -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLOCKER_SANITIZE=OFF -DLOCKER_BUILD_TESTS=OFF -DLOCKER_BUILD_BENCH=OFF
	cmake --build $(BUILD) -j$(JOBS)

run: build
	tools/run-locker $(BUILD)

# Tests are built with AddressSanitizer and UndefinedBehaviorSanitizer, as in CI.
# Their debug information is line tables only (-g1): the sanitizers' reports
# keep file and line, and the build takes a fifth less time (on two cores,
# three to four minutes less). Reconfigure with -g to inspect variables.
TEST_DEBUG_FLAGS ?= -g1

# Each step says how long it took.
timed = echo "$(2)" && start=$$(date +%s) && $(2) && echo "make test: $(1) took $$(( $$(date +%s) - start )) s"

# A fault can hide in either: the sanitizers see what the optimiser hides,
# and the optimised program's timings are not the sanitized one's. The
# Release tree is built first, with its package; its suite then runs while
# the sanitized tree is built beside it at the lowest priority (its test
# programs mostly wait, so the build takes what they leave of the
# processors), and the sanitized suite starts as soon as its tree is built.
test: deps
	@$(MAKE) --no-print-directory release-tree test-tree-configured
	tools/run-test-suites $(TEST_JOBS) $(RELEASE_TEST_BUILD) "$(TEST_BUILD)=cmake --build $(TEST_BUILD) -j$(JOBS)"

# Both trees built, and the package, without running a test.
test-trees: release-tree test-tree-configured
	@$(call timed,the sanitized tree's build,cmake --build $(TEST_BUILD) -j$(JOBS))

# The Release tree also makes the package that one of its tests installs in
# a clean Debian root: the longest test (a fresh root is downloaded), so it
# starts with the first suite, beside the sanitized tree's build. Its service
# user is not root, so that the user is made and the database is given to it.
release-tree:
	cmake -G "$(CMAKE_GENERATOR)" -S . -B $(RELEASE_TEST_BUILD) -DCMAKE_BUILD_TYPE=Release -DLOCKER_SANITIZE=OFF -DLOCKER_BUILD_BENCH=OFF \
		-DCMAKE_INSTALL_PREFIX=/usr -DLOCKER_SERVICE_USER=locker \
		-DLOCKER_TEST_PACKAGE_BUILD="$(abspath $(RELEASE_TEST_BUILD))"
	@$(call timed,the Release tree's build,cmake --build $(RELEASE_TEST_BUILD) -j$(JOBS))
	rm -f $(RELEASE_TEST_BUILD)/locker-controller_*.deb
	@$(call timed,the package,cd $(RELEASE_TEST_BUILD) && cpack)

test-tree-configured:
	cmake -G "$(CMAKE_GENERATOR)" -S . -B $(TEST_BUILD) -DCMAKE_BUILD_TYPE=Debug -DLOCKER_SANITIZE=ON -DLOCKER_BUILD_BENCH=OFF \
		-DCMAKE_C_FLAGS_DEBUG="$(TEST_DEBUG_FLAGS)" -DCMAKE_CXX_FLAGS_DEBUG="$(TEST_DEBUG_FLAGS)"

bench: deps
	cmake -G "$(CMAKE_GENERATOR)" -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DLOCKER_SANITIZE=OFF -DLOCKER_BUILD_TESTS=OFF
	cmake --build $(BENCH_BUILD) -j$(JOBS) --target bench

# The Debian package of the program for the board (installed under /usr).
package: deps
	cmake -G "$(CMAKE_GENERATOR)" -S . -B $(PACKAGE_BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DLOCKER_SANITIZE=OFF \
		-DLOCKER_BUILD_TESTS=OFF -DLOCKER_BUILD_BENCH=OFF $(if $(SERVICE_USER),-DLOCKER_SERVICE_USER=$(SERVICE_USER))
	cmake --build $(PACKAGE_BUILD) -j$(JOBS)
	rm -f $(PACKAGE_BUILD)/locker-controller_*.deb
	cd $(PACKAGE_BUILD) && cpack

# The program and its tests cross-built for arm64 in a chroot, its arm64
# package, and its test suites run under emulation (tools/cross-arm64).
cross-arm64: deps
	env -u CC -u CXX JOBS=$(JOBS) tools/cross-arm64

# The program as it ships (no sanitizers), left running for SOAK_SECONDS
# under random business flows and faults; SOAK_SEED replays a run.
SOAK_BUILD ?= build-soak
SOAK_SECONDS ?= 600
soak: deps
	cmake -G "$(CMAKE_GENERATOR)" -S . -B $(SOAK_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLOCKER_SANITIZE=OFF -DLOCKER_BUILD_BENCH=OFF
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
	cmake -G "$(CMAKE_GENERATOR)" -S . -B $(RELEASE_TEST_BUILD) -DCMAKE_BUILD_TYPE=Release -DLOCKER_SANITIZE=OFF -DLOCKER_BUILD_BENCH=OFF \
		-DCMAKE_INSTALL_PREFIX=/usr -DLOCKER_SERVICE_USER=locker \
		-DLOCKER_TEST_PACKAGE_BUILD="$(abspath $(RELEASE_TEST_BUILD))"
	cmake --build $(RELEASE_TEST_BUILD) -j$(JOBS) --target tst_dooropenings
	tools/run-door-openings $(RELEASE_TEST_BUILD)/tests/doors/tst_dooropenings $(DOOR_SEQUENCES) $(DOOR_FIRST_SEED) \
		$(DOOR_PROCESSES) $(DOOR_TIME_FACTOR)

# Searches for faults with libFuzzer (clang), each target for FUZZ_SECONDS.
# The test suite only replays the committed corpus.
fuzz: deps
	cmake -G "$(CMAKE_GENERATOR)" -S . -B $(FUZZ_BUILD) \
		-DCMAKE_BUILD_TYPE=RelWithDebInfo -DLOCKER_SANITIZE=ON -DLOCKER_BUILD_FUZZ=ON \
		-DLOCKER_BUILD_TESTS=OFF -DLOCKER_BUILD_BENCH=OFF
	cmake --build $(FUZZ_BUILD) -j$(JOBS) --target fuzz-targets
	tools/run-fuzz $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_WORKERS)

clean:
	rm -rf $(BUILD) $(TEST_BUILD) $(RELEASE_TEST_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD) $(PACKAGE_BUILD)
