# Entry points: `make demo`, `make test`, `make bench`, `make deps`, `make install`.

JOBS ?= $(shell nproc)
TEST_BUILD := build/asan
BENCH_BUILD := build/release
FUZZ_BUILD := build/fuzz
FUZZ_SECONDS ?= 30

# A clone in another folder reuses the compiler cache of this one.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := true
export CCACHE_SLOPPINESS := pch_defines,time_macros,include_file_mtime,include_file_ctime
export CCACHE_MAXSIZE ?= 10G
# Every file of a target reads the same large precompiled header; the cache hashes it once, not once a file.
export CCACHE_INODECACHE := true

.PHONY: all deps build test bench soak demo fuzz clean format install

all: build

deps:
	@tools/deps.sh

# The test build is compiled by clang without optimisation: it builds in well under half the time GCC takes at
# -O1, which is what a fresh clone on a small machine pays, and its sanitizers check more (enumeration values
# among them). The Qt and standard headers are precompiled (one set per library, one per kind of test), which
# halves a build from an empty compiler cache on two cores; clang's precompiled headers hold the paths of the
# folder they were made in, so a clone in another folder builds them, and what is compiled with them, anew
# rather than from the cache. Line tables only (-g1): the sanitizers' reports still name file and line of every
# frame, and the build writes and links far less. The release build (benchmarks, demo) stays with the system
# compiler. A change of this rule configures the folder again.
$(TEST_BUILD)/build.ninja: Makefile
	cmake -S . -B $(TEST_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVORLAN_SANITIZE=ON \
		-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVORLAN_PRECOMPILED_HEADERS=ON \
		-DCMAKE_C_FLAGS_DEBUG="-O0 -g1" -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g1"

build: deps $(TEST_BUILD)/build.ninja
	cmake --build $(TEST_BUILD) -j $(JOBS)

test: build
	@tools/check-space.sh "$${TMPDIR:-/tmp}" 2048
	cd $(TEST_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
		UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		LSAN_OPTIONS=suppressions=$(CURDIR)/test/lsan.supp \
		$(CURDIR)/test/with-keyring.sh ctest --output-on-failure -j $(JOBS) --timeout 600

$(BENCH_BUILD)/build.ninja:
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORLAN_BUILD_TESTS=OFF \
		-DVORLAN_BUILD_BENCHMARKS=ON

bench: deps $(BENCH_BUILD)/build.ninja
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	bench/run.sh $(BENCH_BUILD)

# The tray program of the release build under a long soak (test/soak/soak.py): SOAK_SEEDS, SOAK_OPERATIONS
# operations each (about three a second), two server outages of 25-40 s, two kills and a dozen error answers per
# seed; each seed once with every count of SOAK_DEVICES (1: one program against the driver's WebDAV work on the
# server; 2: two programs on the account, each with its own home, configuration and folder, worked on at once).
# SOAK_ARGS adds options (--kill-held, --work DIR, --keep). A failing seed keeps its work folder, with the
# programs' logs and the driver's operations.
SOAK_SEEDS ?= 1,2,3
SOAK_OPERATIONS ?= 1500
SOAK_DEVICES ?= 1 2
SOAK_ARGS ?=
soak: deps $(BENCH_BUILD)/build.ninja
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target vorlan
	status=0; for devices in $(SOAK_DEVICES); do \
		test/with-keyring.sh /usr/bin/python3 test/soak/soak.py --vorlan $(BENCH_BUILD)/bin/vorlan \
			--devices $$devices --seeds $(SOAK_SEEDS) --operations $(SOAK_OPERATIONS) --outages 2 \
			--outage 25,40 --kills 2 --errors 12 $(SOAK_ARGS) || status=1; \
	done; exit $$status

# libFuzzer targets (clang) for the parsers of server and disk input, FUZZ_SECONDS each; see fuzz/README.md.
$(FUZZ_BUILD)/build.ninja:
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
		-DCMAKE_C_FLAGS_DEBUG="-O1 -g" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
		-DVORLAN_BUILD_TESTS=OFF -DVORLAN_BUILD_FUZZERS=ON

fuzz: deps $(FUZZ_BUILD)/build.ninja
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target vorlan_fuzzers
	fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(JOBS)

# The programs of the release build where a Linux desktop finds them: vorlan and vorlancmd in PREFIX/bin, their
# libraries and virtual-file plug-ins in PREFIX/lib/vorlan, the desktop entry, the MIME type of placeholder files
# and the icon under PREFIX/share. DESTDIR stages the files for a package.
PREFIX ?= /usr/local
install: deps $(BENCH_BUILD)/build.ninja
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target vorlan vorlancmd vorlancmd_provisioning \
		vorlansync_vfs_suffix vorlansync_vfs_cfapi
	DESTDIR="$(DESTDIR)" cmake --install $(BENCH_BUILD) --prefix $(PREFIX)
	@if [ -z "$(DESTDIR)" ]; then \
		update-desktop-database -q $(PREFIX)/share/applications 2>/dev/null || true; \
		update-mime-database $(PREFIX)/share/mime 2>/dev/null || true; \
		gtk-update-icon-cache -q -t $(PREFIX)/share/icons/hicolor 2>/dev/null || true; \
	fi

# The console client from the release build (no tests), synchronising a demo folder with the test server.
demo: deps $(BENCH_BUILD)/build.ninja
	@tools/demo.sh $(BENCH_BUILD) $(JOBS)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build
