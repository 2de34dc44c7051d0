# Thin wrappers over the CMake presets. `make run` and `make test` do all set-up on a fresh
# Debian 12 machine.
.PHONY: deps build run test windows bench interop-deps clean

JOBS ?= $(shell nproc)

deps:
	./scripts/install-deps

build: deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

run: build
	./build/default/zelvaro-server

interop-deps:
	cd tests/interop && npm ci --no-audit --no-fund --loglevel=error

test: build interop-deps
	ctest --preset default -j $(JOBS)

windows: deps
	cmake --preset windows
	cmake --build --preset windows -j $(JOBS)

bench: build interop-deps
	./build/default/bench/zs_bench
	node bench/idle_load.mjs --binary build/default/zelvaro-server --clients 10 --seconds 30

clean:
	rm -rf build
