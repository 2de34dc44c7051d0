# Thin wrappers over the CMake presets. `make run` and `make test` do all set-up on a fresh
# Debian 12 machine.
.PHONY: deps build run test windows tsan fuzz bench interop-deps node18-deps clean

JOBS ?= $(shell nproc)

# In CI (CI=true) a compiler warning in the project's own code fails the build; elsewhere it
# stays a warning, so that a newer compiler's new warning does not stop a user's build.
WARNINGS_AS_ERRORS := $(if $(filter true,$(CI)),ON,OFF)
CONFIGURE_FLAGS := -DZS_WARNINGS_AS_ERRORS=$(WARNINGS_AS_ERRORS)

deps:
	./scripts/install-deps

build: deps
	cmake --preset default $(CONFIGURE_FLAGS)
	cmake --build --preset default -j $(JOBS)

run: build
	./build/default/zelvaro-server

# npm ci in each folder only when its package.json or lockfile changed since the last install.
interop-deps:
	./scripts/npm-ci-if-changed tests/interop tests/browser

# Debian 12's own Node 18 and npm 9 for the tests frontend.debian_node18 and
# interop.debian_node18, fetched once into
# ~/.cache/zelvaro-server/debian-node18 (the test fetches them itself when they are not there,
# and says why it cannot when it cannot).
node18-deps:
	-./scripts/debian-node18 fetch

# The Linux tests, then the Windows build's tests under Wine (tests/wine/wine-run).
test: build interop-deps node18-deps
	ctest --preset default -j $(JOBS)
	$(MAKE) windows
	ctest --preset windows -j $(JOBS)

windows: deps
	cmake --preset windows $(CONFIGURE_FLAGS)
	cmake --build --preset windows -j $(JOBS)

# ThreadSanitizer build; the unit and interop tests run under it (TSAN_OPTIONS and the
# suppressions file cmake/tsan.supp come from the "tsan" test preset). The sanitizer's memory
# layout does not fit a kernel that randomises mappings with more than 28 bits: there the tests
# run with address randomisation off. The whole-program desktop tests (label "desktop") are left
# out there: they run the GTK/WebKitGTK stack, which is not instrumented and reports its own
# lock and hand-off patterns; the panel's own threading is covered by its unit tests and the
# panel window test, which do run under the sanitizer.
TSAN_RUN := $(shell [ "$$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 0)" -gt 28 ] && echo "setarch $$(uname -m) -R")

tsan: deps interop-deps
	cmake --preset tsan $(CONFIGURE_FLAGS)
	cmake --build --preset tsan -j $(JOBS)
	$(TSAN_RUN) ctest --preset tsan -j $(JOBS)

# libFuzzer targets (clang), each run FUZZ_SECONDS (default 30) from its seed corpus.
FUZZ_SECONDS ?= 30

fuzz: deps
	./scripts/run-fuzzers --seconds $(FUZZ_SECONDS)

bench: build interop-deps
	./build/default/bench/zs_bench
	node bench/idle_load.mjs --binary build/default/zelvaro-server --clients 10 --seconds 30

clean:
	rm -rf build
