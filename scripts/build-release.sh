#!/usr/bin/env bash
# Optimised build for programs and benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${BUILD_DIR:-build/release}
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVPN_SANITIZE=OFF -DVPN_TESTS=OFF -DVPN_TEST_SEAMS=OFF -DVPN_BENCH=ON "${launcher[@]}"
cmake --build "$build" -j "$(nproc)"
