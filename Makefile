# Plivora: `make demo` runs the viewer on the example, `make check` runs every test.

BUILD      ?= build
JOBS       ?= $(shell nproc)
EXAMPLE    := examples/bar
CMAKE_ARGS ?=

.PHONY: all deps configure build demo check bench sanitize clean

all: build

deps:
	@./scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) $(CMAKE_ARGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

demo: build
	./$(BUILD)/plivora $(EXAMPLE).ply $(EXAMPLE).lin $(EXAMPLE).rot $(EXAMPLE).ctrl

check: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	@for b in $(BUILD)/bench/*_bench; do echo "== $$b"; $$b || exit 1; done

sanitize: deps
	@cmake -S . -B build-sanitize -DPLIVORA_SANITIZE=ON -DPLIVORA_BENCH=OFF >/dev/null
	@cmake --build build-sanitize -j $(JOBS)
	cd build-sanitize && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD) build-sanitize
