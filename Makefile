# The project's commands. `make test` is what CI runs; `make demo` shows what the filter does.
SHELL := /bin/bash
JOBS ?= $(shell nproc)

.PHONY: all setup native native32 win32 win64 test test-native test-native32 test-win32 test-win64 demo fuzz bench compare soak clean dist test-dist install uninstall

all: native win32

setup:
	@scripts/setup.sh

native: setup
	@cmake --preset debug >/dev/null
	@cmake --build --preset debug -j $(JOBS)

# The same suites as 32-bit Linux programs: the DLL's pointer and size_t width under the sanitizers.
native32: setup
	@cmake --preset debug32 >/dev/null
	@cmake --build --preset debug32 -j $(JOBS)

release: setup
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)

win32: setup
	@cmake --preset win32 >/dev/null
	@cmake --build --preset win32 -j $(JOBS)

# The x64 modules and their suites (64-bit Wine).
win64: setup
	@cmake --preset win64 >/dev/null
	@cmake --build --preset win64 -j $(JOBS)

# Each tree's corpus entries run once more against a corpus folder that does not exist, and
# must all report themselves as skipped (scripts/check-corpus-skips).
test-native: native
	@ctest --preset debug
	@scripts/check-corpus-skips debug

test-native32: native32
	@ctest --preset debug32
	@scripts/check-corpus-skips debug32

# The Wine suites run with one persistent wineserver for the build's own prefix.
test-win32: win32
	@scripts/wine-session start build/win32
	@status=0; ctest --preset win32 || status=$$?; \
	  if [ $$status -eq 0 ]; then scripts/check-corpus-skips win32 || status=$$?; fi; \
	  scripts/wine-session stop build/win32; exit $$status

test-win64: win64
	@scripts/wine-session start build/win64
	@status=0; ctest --preset win64 || status=$$?; \
	  if [ $$status -eq 0 ]; then scripts/check-corpus-skips win64 || status=$$?; fi; \
	  scripts/wine-session stop build/win64; exit $$status

# The host developer's kit: dist/PX8EPS-<version>-win32.zip, the same bytes from the same commit.
dist: setup
	@cmake --preset win32 >/dev/null
	@cmake --build --preset win32 -j $(JOBS) --target px_kit
	@cmake --preset win64 >/dev/null
	@cmake --build --preset win64 -j $(JOBS) --target px_kit
	@scripts/dist build/win32 build/win64 dist

# The kit unpacked builds its samples alone; a fresh clone's `make dist` gives the same zip.
test-dist: dist
	@JOBS=$(JOBS) tests/kit/check-dist build/win32 $$(ls dist/PX8EPS-*-win32.zip | tail -1) build/win64

test: test-native test-native32 test-win32 test-win64 test-dist
	@if [ -x scripts/test-extra ]; then scripts/test-extra; fi

# The soak: SOAK_DOCUMENTS documents (samples of our own and the corpus, round after round) in
# one process, natively and under Wine.
SOAK_DOCUMENTS ?= 20000
CORPUS_DIR ?= ../shared/corpus
SOAK_PATHS = soak-samples $(abspath $(CORPUS_DIR))
soak: native win32
	@cd build/debug && bin/soak --documents $(SOAK_DOCUMENTS) $(SOAK_PATHS)
	@scripts/wine-session start build/win32
	@status=0; (cd build/win32 && ../../scripts/wine-run bin/soak.exe --documents $(SOAK_DOCUMENTS) $(SOAK_PATHS)) || status=$$?; \
	  scripts/wine-session stop build/win32; exit $$status

demo: release
	@scripts/demo build/release

fuzz: setup
	@scripts/fuzz $${FUZZ_SECONDS:-60}

bench: setup
	@scripts/bench

compare: release
	@bench/compare

# make install [PREFIX=/usr/local] [DESTDIR=...] [THUMBNAILER=yes|no]: epsfilter, its manual page,
# its bash completion and its freedesktop thumbnailer entry (by default only under /usr, the one
# place the desktop's thumbnailer sandbox sees), from the release tree (INSTALL_TREE names
# another); make uninstall removes what that install put there, then the folders it created.
PREFIX ?= /usr/local
INSTALL_TREE ?= build/release
install: $(if $(filter build/release,$(INSTALL_TREE)),release)
	@DESTDIR="$(DESTDIR)" THUMBNAILER="$(THUMBNAILER)" scripts/install-tree install $(INSTALL_TREE) "$(PREFIX)"

uninstall:
	@DESTDIR="$(DESTDIR)" scripts/install-tree uninstall $(INSTALL_TREE) "$(PREFIX)"

clean:
	rm -rf build dist
