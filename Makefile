# SPDX-License-Identifier: GPL-3.0-or-later
# make run:  install what is missing, build, start Tarvil
# make test: install what is missing, build, run every test
# make bench: install what is missing, build, run the benchmarks, print a table
# make install: build, then install under PREFIX (/usr/local), staged under
#               DESTDIR when it is given: make install DESTDIR=/tmp/stage
# make deb: the Debian source and binary packages in $(BUILD)/deb, linted,
#           the binary's hardening checked
# make test-deb: make deb, then install the package on a fresh minimal
#                Debian 12, run it there and purge it (root)
# make test-minbase: make test in a clean clone on a fresh minimal Debian 12
#                    (root)
# Developer builds treat warnings as errors (WERROR=OFF does not); a
# distribution's build (debian/rules) keeps them warnings.
BUILD ?= build
PREFIX ?= /usr/local
DESTDIR ?=
JOBS ?= $(shell nproc)
WERROR ?= ON
CMAKE_FLAGS ?=

.PHONY: all deps build run test bench install deb test-deb test-minbase clean

all: build

deps:
	./scripts/install-deps

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVIL_WERROR=$(WERROR) $(CMAKE_FLAGS)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/tarvil

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	./bench/run.sh $(BUILD)

install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

deb:
	./scripts/install-deps package
	JOBS=$(JOBS) ./scripts/build-deb $(BUILD)/deb

test-deb: deb
	./scripts/test-deb $(BUILD)/deb/tarvil_*_$$(dpkg --print-architecture).deb

test-minbase:
	./scripts/install-deps package
	JOBS=$(JOBS) ./scripts/test-minbase $(BUILD)/minbase

clean:
	rm -rf $(BUILD)
