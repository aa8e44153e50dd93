# The two commands of the README. Each installs what it finds missing, configures, builds and runs.
#   make demo   compile the bundled example level and show the result
#   make test   build and run every test suite
#   make install PREFIX=DIR   install korvex (bin/, its README and man page); make package: a .deb
# Set WERROR=ON to treat warnings as errors (CI does).
# For contributors: make fuzz builds the libFuzzer targets with clang and runs each for
# FUZZ_SECONDS (default 60), FUZZ_JOBS at a time (default 6); FUZZ_TARGETS="map pk3" picks some.

WERROR ?= OFF
PRESET ?= release
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 6

PREFIX ?= /usr/local

.PHONY: deps configure build test demo sanitize tsan fuzz clean install package

deps:
	@sh tools/install-deps.sh

configure: deps
	cmake --preset $(PRESET) -DKORVEX_WERROR=$(WERROR) >/dev/null

build: configure
	cmake --build --preset $(PRESET) -j $(JOBS)

test: build
	ctest --preset $(PRESET) -j $(JOBS)

# The unit suites again, built with AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize:
	$(MAKE) test PRESET=debug

# The suites again under ThreadSanitizer.
tsan:
	$(MAKE) test PRESET=tsan

# Every fuzz target, built with clang, AddressSanitizer and UndefinedBehaviorSanitizer, run for
# a bounded time each; fails when any of them finds something.
fuzz: deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	FUZZ_TARGETS="$(FUZZ_TARGETS)" sh tools/run_fuzz.sh build/fuzz $(FUZZ_SECONDS) $(FUZZ_JOBS)

# The program, its README and man page and the example level under PREFIX (default /usr/local).
install: build
	cmake --install build/$(PRESET) --prefix $(PREFIX)

# A Debian package of the same install, in build/$(PRESET).
package: build
	cd build/$(PRESET) && cpack -G DEB

demo: build
	sh examples/demo.sh build/$(PRESET)

clean:
	rm -rf build
