# Thin wrapper over CMake. `make demo` and `make test` are the quick start.
BUILD      ?= build
ASAN_BUILD ?= build-asan
BENCH_BUILD ?= build-bench
FUZZ_BUILD ?= build-fuzz
TSAN_BUILD ?= build-tsan
JOBS       ?= $(shell nproc)
CLI        := $(BUILD)/timbrelpro-gis-cli

.PHONY: all setup configure build test demo bench asan tsan fuzz clean format

all: build

setup:
	@bash scripts/setup.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release

configure: $(BUILD)/build.ninja

build: setup configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Formats every C++ source under src/, tests/, bench/ and fuzz/ with the
# tree's .clang-format; the format test fails on any file left unformatted.
format:
	@bash scripts/check_format.sh $(CURDIR) --fix

# The built-in World Atlas sample drawn into $(BUILD)/world.png.
demo: build
	$(CLI) run --sample --cmd 'share.exportMap={"path":"$(BUILD)/world.png"}'

bench: setup
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVELLA_BENCH=ON -DORVELLA_TESTS=OFF
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	@for b in $(BENCH_BUILD)/bench/bench_*; do case "$$b" in *_tool) continue;; esac; [ -x "$$b" ] && "$$b" || exit 1; done

asan: setup
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVELLA_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# The tile fetcher pool and the fetch cache under ThreadSanitizer: their
# tests, including the soak of 2,000 tiles from a loopback server. A data race
# fails the run.
TSAN_FILTER ?= *
tsan: setup
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVELLA_TSAN=ON
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target test_tiles
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/tsan.supp" $(TSAN_BUILD)/tests/test_tiles --gtest_filter='$(TSAN_FILTER)'

# Each fuzz target runs for FUZZ_SECONDS (default 60) on its seed corpus, with
# the words of fuzz/dict/<target>.dict when there is one. The
# memory caps make amplification a finding: a process passing FUZZ_RSS_MB, or
# one allocation of FUZZ_MALLOC_MB or more, fails the run.
FUZZ_SECONDS ?= 60
FUZZ_RSS_MB ?= 2048
FUZZ_MALLOC_MB ?= 1024
fuzz: setup
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVELLA_FUZZ=ON -DORVELLA_TESTS=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@for f in $(FUZZ_BUILD)/fuzz/fuzz_*; do \
	  name=$$(basename $$f); seeds=fuzz/corpus/$${name#fuzz_}; work=$(FUZZ_BUILD)/corpus/$$name; \
	  dict=fuzz/dict/$${name#fuzz_}.dict; dictarg=; [ -f $$dict ] && dictarg=-dict=$$dict; \
	  mkdir -p $$work; echo "fuzz: $$name for $(FUZZ_SECONDS) s"; \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/fuzz/lsan.supp $$f $$dictarg -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=$(FUZZ_RSS_MB) -malloc_limit_mb=$(FUZZ_MALLOC_MB) -print_final_stats=0 $$work $$seeds > $(FUZZ_BUILD)/$$name.log 2>&1 \
	    || { tail -40 $(FUZZ_BUILD)/$$name.log; exit 1; }; \
	  tail -1 $(FUZZ_BUILD)/$$name.log; \
	done

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD) $(TSAN_BUILD)
