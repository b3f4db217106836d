# Plivora: `make demo` runs the viewer on the example, `make check` runs every test.

BUILD      ?= build
JOBS       ?= $(shell nproc)
EXAMPLE    := examples/bar
CMAKE_ARGS ?=

FUZZ_SECONDS ?= 60
FUZZ_TARGETS := $(patsubst fuzz/fuzz_%.cc,%,$(wildcard fuzz/fuzz_*.cc))

.PHONY: all deps configure build demo check bench sanitize fuzz clean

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

# Leak checking is off: MPI, libevent and the GL driver keep allocations for
# the life of the process, in modules whose frames LeakSanitizer cannot name.
sanitize: deps
	@cmake -S . -B build-sanitize -DPLIVORA_SANITIZE=ON -DPLIVORA_BENCH=OFF >/dev/null
	@cmake --build build-sanitize -j $(JOBS)
	cd build-sanitize && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -j $(JOBS)

# Each reader fuzz target runs FUZZ_SECONDS from the reader test fixtures (and
# the corpus kept from earlier runs); a crash stops it with its input saved
# under build-fuzz/artifacts. Not part of `check`.
fuzz:
	@./scripts/install-fuzz-deps
	@cmake -S fuzz -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	@cmake --build build-fuzz -j $(JOBS)
	@./build-fuzz/make_seeds build-fuzz/seeds
	@for t in $(FUZZ_TARGETS); do \
	    echo "== fuzz_$$t for $(FUZZ_SECONDS) s"; \
	    mkdir -p build-fuzz/corpus/$$t build-fuzz/artifacts/$$t; \
	    ./build-fuzz/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=2048 \
	        -artifact_prefix=build-fuzz/artifacts/$$t/ build-fuzz/corpus/$$t build-fuzz/seeds/$$t \
	        2> build-fuzz/fuzz_$$t.log || { tail -40 build-fuzz/fuzz_$$t.log; exit 1; }; \
	    tail -1 build-fuzz/fuzz_$$t.log; \
	done

clean:
	rm -rf $(BUILD) build-sanitize build-fuzz
