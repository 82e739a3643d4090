# Two commands set up everything on a fresh Debian machine:
#   make run    install what is missing, build, start Orvex
#   make test   install what is missing, build, run every test headless
#               (a quick set while working: cd build && ctest -LE slow)
#   make deb    build orvex_<version>_<arch>.deb here and check it with lintian
BUILD   ?= build
JOBS    ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
# ccache keys on paths relative to the checkout, so two checkouts share objects.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

.PHONY: all bootstrap build run test ci-checks lint bench fuzz install deb clean

all: build

bootstrap:
	@scripts/bootstrap build

build: bootstrap
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j$(JOBS)

run: build
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  echo "Orvex needs a display to open its window (no DISPLAY or WAYLAND_DISPLAY is set)."; \
	  echo "The command line works without one: $(BUILD)/orvex -r photo.jpg (see README.md)."; \
	  exit 1; \
	fi
	@$(BUILD)/orvex

test: build
	@cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j$(JOBS)

# Run by CI after `make test`: the threaded tests under ThreadSanitizer (own
# build folder, core only) and, when run as root, the suite as an ordinary user.
TSAN_BUILD ?= build-tsan
ci-checks: build
	@scripts/ci-checks $(BUILD) $(TSAN_BUILD) $(JOBS)

# The layout (.clang-format) of every C++ file and the names (.clang-tidy) of
# src/; CI runs both in ci-checks. Only a configured build folder is needed.
lint: bootstrap
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null
	@scripts/check-format
	@scripts/check-names $(BUILD) $(JOBS)

# Installs under PREFIX (default /usr/local): make install PREFIX=$$HOME/.local
PREFIX ?= /usr/local
install: build
	@cmake --install $(BUILD) --prefix "$(PREFIX)"

# The package is made from the install rules by CPack, its dependencies read
# from the program by dpkg-shlibdeps; lintian must find nothing to warn about.
deb: build
	@scripts/bootstrap deb
	@rm -rf $(BUILD)/deb
	@cd $(BUILD) && cpack -G DEB -B deb >/dev/null
	@for f in $(BUILD)/deb/orvex_*.deb; do \
	  cp "$$f" . && echo "$$(basename "$$f")" && \
	  lintian --fail-on error,warning "$$(basename "$$f")" || exit 1; \
	done

bench: build
	@scripts/bootstrap bench
	@bench/run-all $(BUILD)

fuzz:
	@scripts/bootstrap fuzz
	@cmake -S . -B build-fuzz -G Ninja -DORVEX_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build build-fuzz -j$(JOBS)
	@fuzz/run-all build-fuzz $${FUZZ_SECONDS:-60}

clean:
	rm -rf $(BUILD) build-fuzz $(TSAN_BUILD)
