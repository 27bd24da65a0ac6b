# Build and test entry points. `make test` installs what is missing, builds the three
# configurations (i686 Linux, i686 Linux with sanitizers, i686 Windows) and runs every test,
# the Windows ones under Wine in a prefix of the build's own. `make demo` builds the Linux
# configuration and runs the tour of mbhost against plcsim; `make dist` builds the
# integrator's zip.

# The builds' own make runs print no "Entering directory" lines either.
MAKEFLAGS += --no-print-directory

BUILD     ?= build
JOBS      ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE     ?= cmake
CTEST     ?= ctest
ROOT      := $(CURDIR)

LINUX_DIR := $(BUILD)/linux
ASAN_DIR  := $(BUILD)/asan
MINGW_DIR := $(BUILD)/mingw
FUZZ_DIR  := $(BUILD)/fuzz
FUZZ_SECONDS ?= 60

# Wine: a 32-bit prefix of the build's own, quiet, without the Mono and Gecko installers.
WINE_ENV  := WINEPREFIX=$(ROOT)/$(BUILD)/wineprefix WINEARCH=win32 WINEDEBUG=-all \
             WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=

# Debian packages the builds and tests need.
# python3-pymodbus: the independent server of the tests of the devices of the field.
DEB_PACKAGES := cmake make g++ g++-multilib gcc-mingw-w64-i686-posix g++-mingw-w64-i686-posix \
                binutils-mingw-w64-i686 wine wine32:i386 googletest libmodbus-dev:i386 \
                mbpoll zip unzip python3 clang libclang-rt-14-dev libbenchmark-dev:i386 \
                libtinyxml2-dev:i386 gcc gcc-multilib binutils pkg-config mawk \
                libcli11-dev nlohmann-json3-dev clang-format python3-pymodbus

# Debian packages that only the benchmark targets need: pugixml, a peer of the map load;
# valgrind, whose callgrind counts the instructions of make bench-instr; iptables, whose queue
# rules give the block reads their delay (in the benchmark's own network). The benchmark program
# builds without them (as `make test` builds it for its one smoke run), leaves pugixml out and
# skips the delayed block reads.
BENCH_PACKAGES := libpugixml-dev:i386 valgrind iptables

# The version of the package, as the project declares it.
VERSION   := $(shell grep -o 'ModbusTcpDriver VERSION [0-9.]*' CMakeLists.txt | cut -d' ' -f3)

# $(call CONFIGURE,DIR,TOOLCHAIN,OPTIONS). CMake reads a toolchain file only when it creates a
# build directory and warns that the variable went unused on every later run, so the file is
# given to a new directory only.
CONFIGURE = $(CMAKE) -S . -B $(1) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    $(if $(wildcard $(1)/CMakeCache.txt),,-DCMAKE_TOOLCHAIN_FILE=$(2)) $(3) >/dev/null

.PHONY: all deps build build-linux build-asan build-mingw test test-linux test-asan test-mingw \
        wine-prefix wine-stop format format-check clean demo dist

all: build

deps:
	@sh cmake/install-deps.sh $(DEB_PACKAGES)

build: build-linux build-asan build-mingw

build-linux:
	$(call CONFIGURE,$(LINUX_DIR),cmake/linux-i686.cmake)
	$(CMAKE) --build $(LINUX_DIR) -j $(JOBS)

build-asan:
	$(call CONFIGURE,$(ASAN_DIR),cmake/linux-i686.cmake,-DMBTCP_SANITIZE=ON)
	$(CMAKE) --build $(ASAN_DIR) -j $(JOBS)

build-mingw:
	$(call CONFIGURE,$(MINGW_DIR),cmake/mingw-i686.cmake,-DCMAKE_CROSSCOMPILING_EMULATOR=wine)
	$(CMAKE) --build $(MINGW_DIR) -j $(JOBS)

# Each configuration's ctest also writes its output to CTEST_LOG in its build directory, and
# make test ends with every configuration's count of tests passed and failed, read from there.
CTEST_LOG := ctest.log
RUN_CTEST  = $(CTEST) --output-on-failure --output-log $(CTEST_LOG)
TEST_RUNS := linux:$(LINUX_DIR) asan:$(ASAN_DIR) mingw:$(MINGW_DIR) fuzz:$(FUZZ_DIR)

test: deps build
	@for r in $(TEST_RUNS); do rm -f "$${r#*:}/$(CTEST_LOG)"; done; status=0; \
	for r in $(TEST_RUNS); do $(MAKE) "test-$${r%%:*}" || status=1; done; \
	sh tools/test-summary.sh $(CTEST_LOG) $(TEST_RUNS); \
	if $(MAKE) format-check; then echo "  format   every C and C++ file in the layout"; \
	else status=1; fi; exit $$status

test-linux:
	cd $(LINUX_DIR) && $(RUN_CTEST) -j $(JOBS)

test-asan:
	cd $(ASAN_DIR) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 $(RUN_CTEST) -j $(JOBS)

test-mingw: wine-prefix
	@status=0; cd $(MINGW_DIR) && $(WINE_ENV) $(RUN_CTEST) -j $(JOBS) || status=1; \
	cd $(ROOT) && $(MAKE) --no-print-directory wine-stop; exit $$status

# make test LOAD_RUNS times (3) beside 2 x nproc busy loops, each run's summary printed
# (tools/load-test.sh; LOAD_LOOPS and LOAD_NICE change the loops). Not a part of make test.
LOAD_RUNS ?= 3
.PHONY: test-under-load
test-under-load:
	@sh tools/load-test.sh $(LOAD_RUNS)

.PHONY: build-fuzz test-fuzz fuzz bench bench-deps bench-base bench-instr bench-growth bench-compare \
        load

# Fuzzing: clang with libFuzzer and the sanitizers. test-fuzz replays the saved corpora (seconds);
# fuzz runs each target for FUZZ_SECONDS, new inputs in build/fuzz/corpus, crashes in artifacts.
build-fuzz:
	$(call CONFIGURE,$(FUZZ_DIR),tests/fuzz/clang-i686.cmake,-DMBTCP_SANITIZE=ON -DMBTCP_FUZZ=ON \
	    -DMBTCP_WERROR=OFF)
	$(CMAKE) --build $(FUZZ_DIR) -j $(JOBS) --target fuzz_regmap fuzz_datapath fuzz_oracle

test-fuzz: build-fuzz
	cd $(FUZZ_DIR) && $(RUN_CTEST) -L fuzz

fuzz: build-fuzz
	@mkdir -p $(FUZZ_DIR)/artifacts; for t in regmap datapath oracle; do mkdir -p $(FUZZ_DIR)/corpus/$$t; \
	dict=; [ -f tests/fuzz/$$t.dict ] && dict=-dict=tests/fuzz/$$t.dict; \
	$(FUZZ_DIR)/tests/fuzz/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -close_fd_mask=1 \
	    $$dict -artifact_prefix=$(FUZZ_DIR)/artifacts/$$t- \
	    $(FUZZ_DIR)/corpus/$$t tests/fuzz/corpus/$$t || exit 1; done

# Speed (BENCHMARKS.md) and the full load run, in the optimised Linux build.
bench-deps:
	@sh cmake/install-deps.sh $(BENCH_PACKAGES)

bench: bench-deps build-linux
	$(LINUX_DIR)/bench/mb_bench $(BENCH_ARGS)

# BENCH_BASE=<revision>: that revision's driver built with today's bench/ in $(BENCH_BASE_DIR),
# for figures before and after a change in one run. Only the program that the caller runs is
# built (BENCH_BASE_TARGETS): mb_instr needs nothing of the tests' support that a base may lack,
# mb_bench needs the loopback helpers of the base's tests. The files of the base are dated when
# they are unpacked (tar -m), not with their commit's date: the objects of an earlier base are
# newer than the commit, and would otherwise be linked in unchanged.
BENCH_BASE ?=
BENCH_BASE_DIR := $(BUILD)/bench-base
BENCH_BASE_TARGETS ?= mb_instr mb_bench
bench-base:
	@test -n "$(BENCH_BASE)" || { echo "make $@: give BENCH_BASE=<revision>"; exit 1; }
	@rm -rf $(BENCH_BASE_DIR)/src && mkdir -p $(BENCH_BASE_DIR)/src && \
	git archive "$(BENCH_BASE)" | tar -x -m -C $(BENCH_BASE_DIR)/src && \
	rm -rf $(BENCH_BASE_DIR)/src/bench && cp -R bench $(BENCH_BASE_DIR)/src/bench && \
	$(CMAKE) -S $(BENCH_BASE_DIR)/src -B $(BENCH_BASE_DIR)/build -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DCMAKE_TOOLCHAIN_FILE=cmake/linux-i686.cmake >/dev/null && \
	$(CMAKE) --build $(BENCH_BASE_DIR)/build -j $(JOBS) --target $(BENCH_BASE_TARGETS) >/dev/null

# Instructions per call under callgrind (bench/instr.sh); with BENCH_BASE, the base's beside.
bench-instr: BENCH_BASE_TARGETS = mb_instr
bench-instr: bench-deps build-linux $(if $(BENCH_BASE),bench-base)
	sh bench/instr.sh $(LINUX_DIR)/bench/mb_instr \
	    $(if $(BENCH_BASE),$(BENCH_BASE_DIR)/build/bench/mb_instr)

# Instructions of one map load for each generated shape and size, and their growth per doubling.
bench-growth: bench-deps build-linux
	sh bench/instr.sh --growth $(LINUX_DIR)/bench/mb_instr

# Time before and after: the base's mb_bench and today's in turns (bench/compare.sh).
BENCH_FILTER ?= BM_DataIO|BM_Device|BM_ParseAddr|BM_CanMerge
BENCH_ROUNDS ?= 7
bench-compare: BENCH_BASE_TARGETS = mb_bench
bench-compare: bench-deps build-linux bench-base
	sh bench/compare.sh $(BENCH_BASE_DIR)/build/bench/mb_bench $(LINUX_DIR)/bench/mb_bench \
	    '$(BENCH_FILTER)' $(BENCH_ROUNDS)

load: build-linux
	MB_LOAD_FULL=1 $(LINUX_DIR)/tests/load/test_load

# The soak, in the optimised Linux build: the oracle's randomized form over the scripted link and
# the ten devices against plcsim through fault proxies, side by side for SOAK_SECONDS each, the
# seed printed (SOAK_SEED=n repeats a run).
.PHONY: soak
SOAK_SECONDS ?= 600
SOAK_SEED    ?= $(shell date +%s)
soak: build-linux
	@seed=$(SOAK_SEED); echo "soak: $(SOAK_SECONDS) s, seed $$seed"; status=0; \
	SOAK_SECONDS=$(SOAK_SECONDS) SOAK_SEED=$$seed $(LINUX_DIR)/tests/oracle/test_oracle \
	    --gtest_filter=Oracle.RandomWalk >$(BUILD)/soak-oracle.log 2>&1 & oracle=$$!; \
	SOAK_SECONDS=$(SOAK_SECONDS) SOAK_SEED=$$seed $(LINUX_DIR)/tests/soak/test_soak || status=1; \
	wait $$oracle || status=1; cat $(BUILD)/soak-oracle.log; exit $$status

wine-prefix:
	@if [ ! -f $(BUILD)/wineprefix/system.reg ]; then \
	    echo "Creating the Wine prefix $(BUILD)/wineprefix"; \
	    mkdir -p $(BUILD); $(WINE_ENV) wineboot -i >/dev/null 2>&1; \
	    $(WINE_ENV) wineserver -w; fi

wine-stop:
	-@$(WINE_ENV) wineserver -k 2>/dev/null || true

# The tour: plcsim on a free port, mbhost with examples/ModbusRegMap.xml.
demo: deps
	@mkdir -p $(BUILD); echo "Building $(LINUX_DIR) (log: $(BUILD)/demo-build.log) ..."
	@$(MAKE) --no-print-directory build-linux >$(BUILD)/demo-build.log 2>&1 || \
	    { cat $(BUILD)/demo-build.log; exit 1; }
	@bash tools/demo.sh $(LINUX_DIR) examples

# dist/ModbusTcpDriver-$(VERSION).zip: the DLL, mbhost.exe, the sample map, the guide, the
# package's README, the changelog and the runtime libraries' notices.
dist: deps build-mingw
	@sh tools/dist.sh $(MINGW_DIR) $(VERSION) i686-w64-mingw32-strip

# Every C and C++ file of the repository in the layout of .clang-format; format-check only
# tells which files differ, and fails then (make test runs it).
FORMAT_FILES = git ls-files '*.c' '*.cpp' '*.h'
format:
	@sh cmake/install-deps.sh clang-format
	@$(FORMAT_FILES) | xargs clang-format -i

format-check:
	@sh cmake/install-deps.sh clang-format
	@$(FORMAT_FILES) | xargs clang-format --dry-run -Werror 2>&1 | grep -o '^[^:]*:' | sort -u \
	    | sed 's/:$$/: not in the layout of .clang-format (make format)/' | grep . && exit 1 || exit 0

clean:
	rm -rf $(BUILD) dist
