# Thin wrapper over CMake: `make run` and `make test` set up what is missing, then build.
BUILD ?= build
CMAKE_FLAGS ?=
SAMPLE := samples/sendai-walk.trc

.PHONY: all setup configure build run test bench fuzz deb clean

all: build

setup:
	@tools/install-deps.sh

configure: setup
	@test -f $(BUILD)/build.ninja || cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: configure
	@cmake --build $(BUILD)

run: build
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ] && [ -x $(BUILD)/bin/zelm ]; then \
	  exec $(BUILD)/bin/zelm; \
	else \
	  echo "No display to open the ZELM window on; listing $(SAMPLE) with zelm-list instead."; \
	  $(BUILD)/bin/zelm-list $(SAMPLE); \
	fi

# The suite without the checks labelled external, which need programs install-deps.sh leaves out
# (CI installs them and runs `ctest -L external`). Every test sets its own locale, so the caller's
# (none, C, Japanese) does not matter. TEST_JOBS tests run at once.
TEST_JOBS ?= 2
test: build
	@cd $(BUILD) && ctest -LE external --output-on-failure -j $(TEST_JOBS)

bench: configure
	@cmake --build $(BUILD) --target bench

# The Debian package, $(BUILD)/zelm_<version>_<arch>.deb.
deb: build
	@tools/install-deps.sh dpkg-dev
	@cd $(BUILD) && cpack -G DEB

fuzz: setup
	@fuzz/run-fuzz.sh $(or $(SECONDS),60)

clean:
	rm -rf $(BUILD)
