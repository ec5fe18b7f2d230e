# The two commands of the README, and a few conveniences around them. On a
# fresh machine make itself may be missing: the README runs tools/install-deps
# first, which brings it.
BUILD      ?= build
TEST_BUILD ?= build-test
BENCH_BUILD ?= build-bench
JOBS       ?= $(shell nproc)

.PHONY: deps build run test bench clean

deps:
	tools/install-deps

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLOCKER_SANITIZE=OFF -DLOCKER_BUILD_TESTS=OFF -DLOCKER_BUILD_BENCH=OFF
	cmake --build $(BUILD) -j$(JOBS)

run: build
	tools/run-locker $(BUILD)

# Tests are built with AddressSanitizer and UndefinedBehaviorSanitizer, as in CI.
test: deps
	cmake -S . -B $(TEST_BUILD) -DCMAKE_BUILD_TYPE=Debug -DLOCKER_SANITIZE=ON -DLOCKER_BUILD_BENCH=OFF
	cmake --build $(TEST_BUILD) -j$(JOBS)
	cd $(TEST_BUILD) && ctest -j$(JOBS) --output-on-failure --no-tests=error

bench: deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DLOCKER_SANITIZE=OFF -DLOCKER_BUILD_TESTS=OFF
	cmake --build $(BENCH_BUILD) -j$(JOBS) --target bench

clean:
	rm -rf $(BUILD) $(TEST_BUILD) $(BENCH_BUILD)
