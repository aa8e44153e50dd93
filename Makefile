# The two commands of the README. Each installs what it finds missing, configures, builds and runs.
#   make demo   compile the bundled example level and show the result
#   make test   build and run every test suite
# Set WERROR=ON to treat warnings as errors (CI does).

WERROR ?= OFF
PRESET ?= release
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: deps configure build test demo sanitize tsan clean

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

demo: build
	sh examples/demo.sh build/$(PRESET)

clean:
	rm -rf build
