# The two everyday commands: `make run` and `make test`. Both install any missing
# Debian packages first, so a fresh machine needs nothing else.
BUILD_DIR ?= build
ASAN_DIR ?= build-asan
JOBS ?= $(shell nproc)
ARGS ?=

.PHONY: all deps build run demo test test-asan bench format clean

all: build

deps:
	@scripts/install-deps.sh

$(BUILD_DIR)/CMakeCache.txt:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/quarsmith-monitor $(ARGS)

# A generated log folder whose current five-hour window holds a running
# session (whatever the time of day), and a settings file with a plan, so the
# dashboard can be seen without the assistant. While it runs, a background
# writer appends a usage line every few seconds; it ends with the dashboard.
DEMO_DIR ?= /tmp/quarsmith-demo
DEMO_WRITE_SECONDS ?= 3
demo: build
	rm -rf $(DEMO_DIR)
	$(BUILD_DIR)/bench/demo_logs_tool $(DEMO_DIR)/projects
	printf '[general]\nclaude_plan = "max20"\n' > $(DEMO_DIR)/config.toml
	$(BUILD_DIR)/bench/demo_logs_tool $(DEMO_DIR)/projects --follow $(DEMO_WRITE_SECONDS) & \
	writer=$$!; \
	trap 'kill $$writer 2>/dev/null' EXIT INT TERM HUP; \
	CLAUDE_DATA_PATH=$(DEMO_DIR)/projects $(BUILD_DIR)/quarsmith-monitor --config $(DEMO_DIR)/config.toml $(ARGS)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

test-asan: deps
	cmake -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DQUARSMITH_SANITIZE=ON -DQUARSMITH_BENCH=OFF
	cmake --build $(ASAN_DIR) -j $(JOBS)
	ctest --test-dir $(ASAN_DIR) --output-on-failure -j $(JOBS)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR)
