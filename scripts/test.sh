#!/usr/bin/env bash
# Installs what is needed, builds the sanitized test configuration and runs
# every test (unit, end-to-end and fuzz-corpus replays).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/start-journald.sh

jobs=$(nproc)
build=${BUILD_DIR:-build/test}
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVPN_SANITIZE=ON -DVPN_TESTS=ON -DVPN_TEST_SEAMS=ON "${launcher[@]}"
cmake --build "$build" -j "$jobs"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp:print_suppressions=0}
bash scripts/ctest-leaving-nothing.sh --test-dir "$build" -j "$jobs" --output-on-failure --no-tests=error
