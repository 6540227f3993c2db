# The two everyday commands: `make run` and `make test`. Both install any missing
# Debian packages first, so a fresh machine needs nothing else.
BUILD_DIR ?= build
ASAN_DIR ?= build-asan
TSAN_DIR ?= build-tsan
JOBS ?= $(shell nproc)
ARGS ?=
# Where `make install` puts the program; DESTDIR, when given, is put in front
# of it (a staging root for packagers).
PREFIX ?= /usr/local
DESTDIR ?=
TIDY_DIR ?= build-tidy

# Sub-makes stay quiet about the folders they enter.
MAKEFLAGS += --no-print-directory

.PHONY: all deps configure program build run demo test test-asan test-tsan install uninstall package \
	test-clang check-format check-readme check-layers check-tidy check-man check-install \
	check-package format clean fuzz-smoke

all: build

deps:
	@scripts/install-deps.sh

# The project's own builds treat warnings as errors; a build folder made by a
# plain cmake run is switched over too. Configuring only when needed keeps
# `sudo make install` after `make build` from writing into the build folder.
# A new folder gets Ninja, which says nothing when nothing is to be done; an
# existing one keeps the generator it was made with.
configure: deps
	@grep -qs '^QUARSMITH_WERROR:BOOL=ON' $(BUILD_DIR)/CMakeCache.txt || \
	  cmake -S . -B $(BUILD_DIR) $(if $(wildcard $(BUILD_DIR)/CMakeCache.txt),,-G Ninja) \
	    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARSMITH_WERROR=ON

# The program alone: what `make run` and the install need.
program: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target quarsmith-monitor

# The program with every test and benchmark.
build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: program
	$(BUILD_DIR)/quarsmith-monitor $(ARGS)

# The dashboard on generated logs of a running session, as `--demo` shows it
# after an install: its own private folder, removed when it ends.
demo: program
	$(BUILD_DIR)/quarsmith-monitor --demo $(ARGS)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# The tests built with clang under AddressSanitizer and UBSan, in one folder
# that also holds the fuzz targets (make fuzz-smoke): one clang build serves
# both, and `make test-clang` is the same run.
test-asan: deps
	@scripts/install-deps.sh --ci
	scripts/configure-asan.sh $(ASAN_DIR)
	cmake --build $(ASAN_DIR) -j $(JOBS)
	ctest --test-dir $(ASAN_DIR) --output-on-failure -j $(JOBS)

test-clang: test-asan

# The tests of the passes that run on several threads, built alone under
# ThreadSanitizer (a race fails them).
test-tsan: deps
	@grep -qs '^QUARSMITH_TSAN:BOOL=ON' $(TSAN_DIR)/CMakeCache.txt || \
	  cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARSMITH_WERROR=ON \
	    -DQUARSMITH_TSAN=ON -DQUARSMITH_BENCH=OFF
	cmake --build $(TSAN_DIR) -j $(JOBS) --target quarsmith_thread_tests
	TSAN_OPTIONS=halt_on_error=1 $(TSAN_DIR)/quarsmith_thread_tests

# The folders an install makes are recorded beside its list of files.
install: program
	QUARSMITH_NEW_DIRS_RECORD="$(abspath $(BUILD_DIR))/install_new_dirs.txt" \
	  DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix "$(PREFIX)" --strip

# Removes what the last `make install` from this build folder put in place
# (give the same DESTDIR: the list holds the paths without it), then the
# folders the installs made, where nothing else has come to live in them.
uninstall:
	@test -f $(BUILD_DIR)/install_manifest.txt || \
	  { echo "Nothing to uninstall: no $(BUILD_DIR)/install_manifest.txt"; exit 1; }
	while IFS= read -r file || [ -n "$$file" ]; do rm -fv -- "$(DESTDIR)$$file"; done < $(BUILD_DIR)/install_manifest.txt
	sed -n 's,/LICENSE$$,,p' $(BUILD_DIR)/install_manifest.txt | while IFS= read -r dir; do \
	  rmdir --ignore-fail-on-non-empty -- "$(DESTDIR)$$dir" 2>/dev/null || true; done
	if [ -f $(BUILD_DIR)/install_new_dirs.txt ]; then \
	  while IFS= read -r dir || [ -n "$$dir" ]; do \
	    [ -z "$$dir" ] || rmdir -- "$(DESTDIR)$$dir" 2>/dev/null || true; \
	  done < $(BUILD_DIR)/install_new_dirs.txt; \
	  rm -f $(BUILD_DIR)/install_new_dirs.txt; fi

# The Debian package, from the same build: build/quarsmith-monitor_VERSION_ARCH.deb.
package: program
	@scripts/install-deps.sh --packaging
	cd $(BUILD_DIR) && cpack -G DEB

# A short run of every fuzz target, built in the sanitizer folder.
FUZZ_SMOKE_SECONDS ?= 20
fuzz-smoke:
	FUZZ_DIR=$(ASAN_DIR) scripts/fuzz.sh $(FUZZ_SMOKE_SECONDS)

# The checks that .ci/run adds after the tests.

# The C++ sources as clang-format leaves them, and the README as written.
check-format: check-readme
	@scripts/install-deps.sh --ci
	scripts/check-format.sh

check-readme:
	@scripts/install-deps.sh --ci
	scripts/check-readme.sh

# clang-tidy over the project's own sources (.clang-tidy), from a compilation
# database configured for clang++; any warning fails.
check-tidy:
	@scripts/install-deps.sh --ci
	JOBS=$(JOBS) scripts/check-tidy.sh $(TIDY_DIR)

# Each layer of src/ includes only its own and earlier ones (see the script).
check-layers:
	scripts/check-layers.sh

check-man: program
	@scripts/install-deps.sh --ci
	scripts/check-man.sh $(BUILD_DIR)/quarsmith-monitor.1

check-install: program
	@scripts/install-deps.sh --ci
	scripts/check-install.sh $(BUILD_DIR)

check-package: package
	@scripts/install-deps.sh --ci
	scripts/check-package.sh $(BUILD_DIR)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(TSAN_DIR) $(TIDY_DIR)
